#include "Commands.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <optional>
#include <set>
#include <system_error>
#include <variant>

#include "ByteSource.h"
#include "PackageWalk.h"
#include "Pixels.h"
#include "Png.h"
#include "Sheet.h"

namespace inspect {

namespace fs = std::filesystem;

namespace {

constexpr const char* kHelp =
    "Usage: packinspect COMMAND [options] PACKAGE\n"
    "\n"
    "Looks inside a resource package.\n"
    "\n"
    "Commands:\n"
    "  list [--json]        one row per entry: index, header offset, kind, ResourceId,\n"
    "                       DataOffset, DataSize, and for images width x height and\n"
    "                       pixel format\n"
    "  verify               checks every layout rule a loader relies on and prints\n"
    "                       one line per problem\n"
    "  extract [--id N] [-o DIR]\n"
    "                       writes every entry, or those with ResourceId N, into DIR\n"
    "                       (default: the current folder): images as ID.png, binary\n"
    "                       entries as ID.bin, sound entries as ID.wav\n"
    "  sheet [-o FILE]      writes one PNG showing every image entry on a\n"
    "                       checkerboard, labelled with its ResourceId and size\n"
    "                       (default: NAME-sheet.png for a package NAME.EXT)\n"
    "\n"
    "Options:\n"
    "  -h, --help           shows this text\n"
    "\n"
    "Exit status: 0 done; 1 the package is damaged, or what was asked for could\n"
    "not be done; 2 wrong usage.\n";

struct Options {
  std::string command;
  fs::path package;
  bool json = false;
  std::optional<uint32_t> id;
  std::optional<fs::path> output;
};

struct UsageError {
  std::string text;
};

std::optional<uint32_t> ParseId(const std::string& text) {
  uint32_t value = 0;
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, value);
  if (text.empty() || result.ec != std::errc{} || result.ptr != end) return std::nullopt;
  return value;
}

// Returns the parsed options, or a UsageError describing what is wrong.
std::variant<Options, UsageError> Parse(const std::vector<std::string>& args) {
  Options options;
  if (args.empty()) return UsageError{"no command given"};
  options.command = args[0];
  if (options.command != "list" && options.command != "verify" &&
      options.command != "extract" && options.command != "sheet") {
    return UsageError{"unknown command '" + options.command + "'"};
  }
  std::optional<std::string> package;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool hasValue = i + 1 < args.size();
    if (arg == "--json" && options.command == "list") {
      options.json = true;
    } else if (arg == "--id" && options.command == "extract") {
      if (!hasValue) return UsageError{"--id needs a ResourceId"};
      options.id = ParseId(args[++i]);
      if (!options.id) return UsageError{"--id takes a decimal ResourceId, not '" + args[i] + "'"};
    } else if (arg == "-o" && (options.command == "extract" || options.command == "sheet")) {
      if (!hasValue) return UsageError{"-o needs a path"};
      options.output = fs::path(args[++i]);
    } else if (arg.size() > 1 && arg[0] == '-') {
      return UsageError{"unknown option '" + arg + "' for " + options.command};
    } else if (package) {
      return UsageError{"more than one package given"};
    } else {
      package = arg;
    }
  }
  if (!package) return UsageError{"no package given"};
  options.package = *package;
  return options;
}

std::string PathText(const fs::path& path) { return path.string(); }

// The length of the well-formed UTF-8 sequence that starts text[at], or 0.
size_t Utf8Length(const std::string& text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // range of the byte after the lead
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  if (text.size() - at < length) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  }
  return length;
}

// JSON text is UTF-8; a byte that is not part of a well-formed sequence
// (a file name need not be UTF-8) becomes U+FFFD.
std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (size_t at = 0; at < text.size();) {
    const char ch = text[at];
    const auto c = static_cast<unsigned char>(ch);
    const size_t length = Utf8Length(text, at);
    if (length == 0) {
      out += "\\ufffd";
      ++at;
      continue;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      constexpr char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out.append(text, at, length);
    }
    at += length;
  }
  return out + "\"";
}

// Windows names in UTF-8 too, not in the local code page.
std::string JsonPath(const fs::path& path) {
  const std::u8string text = path.u8string();
  return JsonString(std::string(text.begin(), text.end()));
}

// Opens the package, or says why it cannot be.
bool OpenPackage(const Options& options, FileSource* source, std::ostream& err) {
  if (source->Open(options.package)) return true;
  err << "packinspect: cannot open package '" << PathText(options.package) << "'\n";
  return false;
}

// Writing there would truncate the package while it is still being read.
bool IsThePackage(const Options& options, const fs::path& path) {
  std::error_code error;
  return fs::equivalent(path, options.package, error) && !error;
}

void ReportDamage(const Options& options, size_t problems, std::ostream& err) {
  err << "packinspect: " << PathText(options.package) << " is damaged (" << problems
      << (problems == 1 ? " problem" : " problems") << "); see packinspect verify\n";
}

class ListText : public WalkVisitor {
 public:
  explicit ListText(std::ostream& out) : out_(out) {
    out_ << std::left << std::setw(6) << "index" << std::right << std::setw(12) << "offset"
         << "  " << std::left << std::setw(8) << "kind" << std::right << std::setw(12)
         << "ResourceId" << std::setw(12) << "DataOffset" << std::setw(12) << "DataSize"
         << "  image\n";
  }
  void OnEntry(const Entry& entry) override {
    const package::EntryHeader& h = entry.header;
    out_ << std::left << std::setw(6) << entry.index << std::right << std::setw(12)
         << entry.offset << "  " << std::left << std::setw(8) << KindName(h.EntryType)
         << std::right << std::setw(12) << h.ResourceId << std::setw(12) << h.DataOffset
         << std::setw(12) << h.DataSize;
    if (h.EntryType == package::kEntryImage && h.HeaderSize == package::kImageHeaderSize) {
      const PixelFormat format = FormatOf(entry);
      out_ << "  " << h.Width << "x" << h.Height << " "
           << (format == PixelFormat::kNone ? std::to_string(h.BitsPerPixel) + "bpp"
                                            : FormatName(format));
    }
    out_ << "\n";
  }

 private:
  std::ostream& out_;
};

class ListJson : public WalkVisitor {
 public:
  ListJson(std::ostream& out, const fs::path& package) : out_(out) {
    out_ << "{\"package\":" << JsonPath(package) << ",\"entries\":[";
  }
  void OnEntry(const Entry& entry) override {
    const package::EntryHeader& h = entry.header;
    out_ << (entry.index == 0 ? "\n" : ",\n") << "  {\"index\":" << entry.index
         << ",\"offset\":" << entry.offset << ",\"kind\":\"" << KindName(h.EntryType)
         << "\",\"EntryType\":" << h.EntryType << ",\"HeaderSize\":" << h.HeaderSize
         << ",\"ResourceId\":" << h.ResourceId << ",\"DataOffset\":" << h.DataOffset
         << ",\"DataSize\":" << h.DataSize << ",\"NextOffset\":" << h.NextOffset;
    if (h.EntryType == package::kEntryImage && h.HeaderSize == package::kImageHeaderSize) {
      out_ << ",\"Width\":" << h.Width << ",\"Height\":" << h.Height
           << ",\"BitsPerPixel\":" << h.BitsPerPixel << ",\"format\":"
           << JsonString(FormatName(FormatOf(entry)));
    }
    out_ << "}";
    any_ = true;
  }
  void OnProblem(const Problem& problem) override { problems_.push_back(problem.text); }
  void Finish(const WalkSummary& summary) {
    out_ << (any_ ? "\n" : "") << "],\"size\":" << summary.fileSize << ",\"problems\":[";
    for (size_t i = 0; i < problems_.size(); ++i) {
      out_ << (i == 0 ? "\n" : ",\n") << "  " << JsonString(problems_[i]);
    }
    out_ << (problems_.empty() ? "" : "\n") << "]}\n";
  }

 private:
  std::ostream& out_;
  bool any_ = false;
  std::vector<std::string> problems_;
};

int List(const Options& options, std::ostream& out, std::ostream& err) {
  FileSource source;
  if (!OpenPackage(options, &source, err)) return kExitBad;
  WalkSummary summary;
  if (options.json) {
    ListJson json(out, options.package);
    summary = WalkPackage(source, json);
    json.Finish(summary);
  } else {
    ListText text(out);
    summary = WalkPackage(source, text);
  }
  if (summary.problems == 0) return kExitOk;
  ReportDamage(options, summary.problems, err);
  return kExitBad;
}

class VerifyLines : public WalkVisitor {
 public:
  explicit VerifyLines(std::ostream& out) : out_(out) {}
  void OnProblem(const Problem& problem) override { out_ << problem.text << "\n"; }

 private:
  std::ostream& out_;
};

int Verify(const Options& options, std::ostream& out, std::ostream& err) {
  FileSource source;
  if (!OpenPackage(options, &source, err)) return kExitBad;
  VerifyLines lines(out);
  const WalkSummary summary = WalkPackage(source, lines);
  if (summary.problems == 0) {
    out << PathText(options.package) << ": ok, " << summary.entries
        << (summary.entries == 1 ? " entry, " : " entries, ") << summary.fileSize
        << " bytes\n";
    return kExitOk;
  }
  out << PathText(options.package) << ": " << summary.problems
      << (summary.problems == 1 ? " problem\n" : " problems\n");
  return kExitBad;
}

const char* ExtensionFor(const Entry& entry) {
  switch (entry.header.EntryType) {
    case package::kEntryImage: return ".png";
    case package::kEntryBinary: return ".bin";
    case package::kEntrySound: return ".wav";
    default: return ".dat";
  }
}

// Copies a data block in pieces, so a large entry needs no buffer of its size.
bool CopyData(ByteSource& source, const Entry& entry, const fs::path& path) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) return false;
  std::vector<uint8_t> chunk(64 * 1024);
  uint64_t at = entry.header.DataOffset;
  uint64_t left = entry.header.DataSize;
  while (left > 0) {
    const size_t count = static_cast<size_t>(std::min<uint64_t>(left, chunk.size()));
    if (!source.Read(at, count, chunk.data())) return false;
    file.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(count));
    at += count;
    left -= count;
  }
  file.close();
  return !file.fail();
}

class Extractor : public WalkVisitor {
 public:
  Extractor(const Options& options, const fs::path& dir, ByteSource& source, std::ostream& out,
            std::ostream& err)
      : options_(options), dir_(dir), source_(source), out_(out), err_(err) {}

  void OnEntry(const Entry& entry) override {
    const package::EntryHeader& h = entry.header;
    if (options_.id && *options_.id != h.ResourceId) return;
    ++matched_;
    const std::string who =
        "entry " + std::to_string(entry.index) + " (ResourceId " + std::to_string(h.ResourceId) + ")";
    // A ResourceId need not be unique; later entries with the same one get
    // their index added.
    std::string name = std::to_string(h.ResourceId);
    if (!ids_.insert(h.ResourceId).second) name += "-" + std::to_string(entry.index);
    const fs::path path = dir_ / (name + ExtensionFor(entry));
    if (IsThePackage(options_, path)) {
      Fail(who + ": '" + PathText(path) + "' is the package itself; not written");
      return;
    }

    if (h.EntryType == package::kEntryImage) {
      if (!HasUsablePixels(entry)) {
        Fail(who + ": its pixels do not match its header; not written");
      } else if (h.Width == 0 || h.Height == 0) {
        out_ << who << ": empty image, nothing written\n";
      } else if (!PngCanHold(h.Width, h.Height, 4)) {
        Fail(who + ": the image is too large to write as PNG");
      } else {
        std::vector<uint8_t> data(h.DataSize);
        if (!source_.Read(h.DataOffset, data.size(), data.data()) ||
            !WritePng(path, DecodePixels(FormatOf(entry), h.Width, h.Height, data))) {
          Fail(who + ": cannot write '" + PathText(path) + "'");
        } else {
          out_ << PathText(path) << "\n";
        }
      }
      return;
    }
    if (!entry.dataInFile) {
      Fail(who + ": its data lies outside the file; not written");
    } else if (!CopyData(source_, entry, path)) {
      Fail(who + ": cannot write '" + PathText(path) + "'");
    } else {
      out_ << PathText(path) << "\n";
    }
  }

  size_t matched() const { return matched_; }
  bool failed() const { return failed_; }

 private:
  void Fail(const std::string& text) {
    err_ << "packinspect: " << text << "\n";
    failed_ = true;
  }

  const Options& options_;
  fs::path dir_;
  ByteSource& source_;
  std::ostream& out_;
  std::ostream& err_;
  std::set<uint32_t> ids_;
  size_t matched_ = 0;
  bool failed_ = false;
};

int Extract(const Options& options, std::ostream& out, std::ostream& err) {
  FileSource source;
  if (!OpenPackage(options, &source, err)) return kExitBad;
  const fs::path dir = options.output.value_or(fs::path("."));
  std::error_code error;
  fs::create_directories(dir, error);
  if (error || !fs::is_directory(dir)) {
    err << "packinspect: cannot make the folder '" << PathText(dir) << "'\n";
    return kExitBad;
  }
  Extractor extractor(options, dir, source, out, err);
  const WalkSummary summary = WalkPackage(source, extractor);
  int status = extractor.failed() ? kExitBad : kExitOk;
  if (options.id && extractor.matched() == 0) {
    err << "packinspect: no entry has ResourceId " << *options.id << "\n";
    status = kExitBad;
  }
  if (summary.problems != 0) {
    ReportDamage(options, summary.problems, err);
    status = kExitBad;
  }
  return status;
}

class ImageCollector : public WalkVisitor {
 public:
  void OnEntry(const Entry& entry) override {
    if (entry.header.EntryType != package::kEntryImage) return;
    if (HasUsablePixels(entry)) {
      images.push_back(entry);
    } else {
      unusable.push_back(entry);
    }
  }
  std::vector<Entry> images;
  std::vector<Entry> unusable;
};

int Sheet(const Options& options, std::ostream& out, std::ostream& err) {
  FileSource source;
  if (!OpenPackage(options, &source, err)) return kExitBad;
  ImageCollector collector;
  const WalkSummary summary = WalkPackage(source, collector);
  int status = kExitOk;
  for (const Entry& entry : collector.unusable) {
    err << "packinspect: entry " << entry.index << " (ResourceId " << entry.header.ResourceId
        << "): its pixels do not match its header; left off the sheet\n";
    status = kExitBad;
  }
  if (summary.problems != 0) {
    ReportDamage(options, summary.problems, err);
    status = kExitBad;
  }
  if (collector.images.empty()) {
    err << "packinspect: " << PathText(options.package) << " has no image to show\n";
    return kExitBad;
  }
  const SheetLayout layout = LayOutSheet(collector.images);
  if (layout.leftOff != 0) {
    err << "packinspect: " << layout.leftOff
        << " images left off: the sheet would be larger than " << kMaxSheetPixels
        << " pixels\n";
    status = kExitBad;
  }
  if (layout.tiles.empty()) return kExitBad;
  const fs::path path = options.output.value_or(
      fs::path(options.package.stem().string() + "-sheet.png"));
  if (IsThePackage(options, path)) {
    err << "packinspect: '" << PathText(path) << "' is the package itself; not written\n";
    return kExitBad;
  }
  Picture sheet;
  if (!DrawSheet(layout, source, &sheet) || !WritePng(path, sheet)) {
    err << "packinspect: cannot write '" << PathText(path) << "'\n";
    return kExitBad;
  }
  out << PathText(path) << " (" << layout.tiles.size()
      << (layout.tiles.size() == 1 ? " image)\n" : " images)\n");
  return status;
}

}  // namespace

int RunInspect(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  for (const std::string& arg : args) {
    if (arg == "--help" || arg == "-h") {
      out << kHelp;
      return kExitOk;
    }
  }
  auto parsed = Parse(args);
  if (auto* usage = std::get_if<UsageError>(&parsed)) {
    err << "packinspect: " << usage->text << "\n"
        << "Try 'packinspect --help' for more information.\n";
    return kExitUsage;
  }
  const Options& options = std::get<Options>(parsed);
  if (options.command == "list") return List(options, out, err);
  if (options.command == "verify") return Verify(options, out, err);
  if (options.command == "extract") return Extract(options, out, err);
  return Sheet(options, out, err);
}

}  // namespace inspect
