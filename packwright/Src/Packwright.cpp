#include "Packwright.h"

#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string_view>

#include "Console.h"
#include "Diagnostics.h"
#include "File.h"
#include "FileKinds.h"
#include "Imaging.h"
#include "Package.h"
#include "StandardOutput.h"
#include "Text.h"

namespace {

constexpr int kArgumentCount = 3;  // the program, the script, the package

constexpr char kUsageLine[] = "Usage: Packwright  [rc filename] [output filename]\r\n";
constexpr char kErrorLine[] = "error";
constexpr char kUnknownTypeLine[] = "unknown image type, please checke rc file\r\n";
constexpr char kOffsetLine[] = "Current File Offset[%d]\r\n";
constexpr char kOpenFailurePrefix[] = "Open ";
constexpr char kOpenFailureSuffix[] = "Failed";
constexpr char16_t kEntryLineAfterId[] = u"   ";
constexpr char16_t kEntryLineAfterType[] = u"  ";
constexpr char16_t kWidthLine[] = u"    Width:";
constexpr char16_t kHeightLine[] = u"    Height:";

constexpr uint64_t kPackageLimit = uint64_t{1} << 31;  // offsets are printed signed

// Rows are tried in this order; the first word equal to the entry's type word
// decides. Any other word stops the build.
constexpr TypeWord kTypeWords[] = {
    {u"BIN", &package::kBinary, nullptr},
    {u"BITMAP", &package::kImage, &package::kRgb565},
    {u"BITMAPRGB565", &package::kImage, &package::kRgb565},
    {u"WAV", &package::kSound, nullptr},
    {u"PNG", &package::kImage, &package::kArgb8888},
    {u"BITMAPARGB8888", &package::kImage, &package::kArgb8888},
};

// One entry as it is written: its header and its data block, and the size
// its report lines give.
struct PackedEntry {
  package::EntryHeader header;
  std::unique_ptr<uint8_t[]> data;
  uint32_t reportedWidth = 0;
  uint32_t reportedHeight = 0;
};

enum class Fill { Done, Skipped, Failed };

// What the diagnostics of one entry begin with: its script and line.
class Where {
 public:
  Where(const std::string& scriptPath, const ResourceEntry& entry)
      : text_(scriptPath.empty() || entry.line == 0 ? std::string()
                                                    : ScriptPlace(scriptPath, entry.line)) {}
  std::string Line(const std::string& what) const { return text_ + what; }

 private:
  std::string text_;
};

std::unique_ptr<uint8_t[]> AllocateData(uint32_t size) {
  return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[size]);
}

Fill FillRawEntry(const ResourceEntry& entry, const TypeWord& row, uint32_t offset,
                  const Where& where, PackedEntry* packed, std::string* problem) {
  packed->header.HeaderSize = row.kind->headerSize;
  packed->header.EntryType = row.kind->entryType;
  packed->header.ResourceId = entry.id;

  const std::string name = NativeText(entry.fileName);
  ResourceFile file;
  if (!file.Open(name)) {
    WriteNarrowLine(kOpenFailurePrefix + name + kOpenFailureSuffix);
    ReportProblem(where.Line(LeftOutText(name, file.Error())));
    return Fill::Skipped;
  }
  uint64_t size = 0;
  if (!file.Size(&size)) {
    *problem = where.Line(CannotReadFileText(name, file.Error()));
    return Fill::Failed;
  }
  // Checked before anything is allocated or read: the 32-bit fields must not wrap.
  if (size >= kResourceFileLimit) {
    *problem = where.Line(FileTooLargeText(name, size));
    return Fill::Failed;
  }
  if (!FitsInPackage(offset, row.kind->headerSize, size)) {
    *problem = where.Line(ReachesPackageLimitText(name, ""));
    return Fill::Failed;
  }
  packed->header.DataOffset = offset + row.kind->headerSize;
  packed->header.DataSize = static_cast<uint32_t>(size);
  packed->data = AllocateData(packed->header.DataSize);
  if (!packed->data) {
    *problem = where.Line(CannotAllocateText(name, size));
    return Fill::Failed;
  }
  if (!file.Read(packed->data.get(), packed->header.DataSize)) {
    *problem = where.Line(CannotReadFileText(name, file.Error()));
    return Fill::Failed;
  }
  file.Close();
  // The report gives the size of the image the bytes hold, 0 x 0 for any
  // other file; they are decoded as read, not read again.
  const ImageRead read =
      ReadImageBytes(std::span<const uint8_t>(packed->data.get(), packed->header.DataSize));
  if (read.outOfMemory) {
    *problem = where.Line(OutOfMemoryDecodingText(name));
    return Fill::Failed;
  }
  packed->reportedWidth = read.image.width;
  packed->reportedHeight = read.image.height;
  return Fill::Done;
}

// A missing file or one that does not decode gives a 0 x 0 image and an empty
// data block; that is no failure. The file is read and decoded once: the
// header, the pixels and the report all come from that one decode.
Fill FillImageEntry(const ResourceEntry& entry, const TypeWord& row, uint32_t offset,
                    const Where& where, PackedEntry* packed, std::string* problem) {
  const std::string name = NativeText(entry.fileName);
  ImageEntryRead image = ReadImageEntry(entry.fileName, *row.format, [&](uint64_t size) {
    return FitsInPackage(offset, row.kind->headerSize, size);
  });
  const ImageRead& read = image.read;
  if (read.outOfMemory) {
    *problem = where.Line(OutOfMemoryDecodingText(name));
    return Fill::Failed;
  }
  if (!read.problem.empty()) {
    ReportProblem(where.Line(StoredAsNothingText(name, read.problem)));
  }

  package::EntryHeader& header = packed->header;
  header.HeaderSize = row.kind->headerSize;
  header.EntryType = row.kind->entryType;
  header.ResourceId = entry.id;
  header.Width = read.image.width;
  header.Height = read.image.height;
  header.DataOffset = offset + row.kind->headerSize;
  header.BitsPerPixel = row.format->bitsPerPixel;
  packed->reportedWidth = header.Width;
  packed->reportedHeight = header.Height;

  // Checked before anything is allocated: the 32-bit fields must not wrap.
  if (!ImageDataSize(offset, header.Width, header.Height, *row.format, &header.DataSize)) {
    *problem = where.Line(ReachesPackageLimitText(
        name, std::to_string(header.Width) + " x " + std::to_string(header.Height)));
    return Fill::Failed;
  }
  if (image.pixels.data) {
    packed->data = std::move(image.pixels.data);
    return Fill::Done;
  }
  const uint64_t size = header.DataSize;
  packed->data = AllocateData(header.DataSize);
  if (!packed->data) {
    *problem = where.Line(CannotAllocateText(name, size));
    return Fill::Failed;
  }
  const std::span<uint8_t> data(packed->data.get(), header.DataSize);
  const bool filled = row.format == &package::kRgb565 ? FillRgb565(read.image, data)
                                                      : FillArgb8888(read.image, data);
  // A conversion that writes nothing still leaves defined bytes.
  if (!filled) std::fill(data.begin(), data.end(), uint8_t{0});
  return Fill::Done;
}

std::u16string DecimalText(uint32_t value) {
  const std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

// The report lines of one entry written.
void ReportEntry(const ResourceEntry& entry, const PackedEntry& packed) {
  WriteWideLine(DecimalText(entry.id) + kEntryLineAfterId + entry.type + kEntryLineAfterType +
                entry.fileName);
  WriteWideLine(kWidthLine + DecimalText(packed.reportedWidth));
  WriteWideLine(kHeightLine + DecimalText(packed.reportedHeight));
}

std::string UnknownTypeProblem(const ResourceEntry& entry, const Where& where) {
  return where.Line(UnknownTypeWordText(NativeText(entry.type), entry.remarkNotAtLineStart));
}

// The package file with the failure text of each operation.
class PackageWriter {
 public:
  explicit PackageWriter(const std::string& path) : path_(path) {}

  bool Create() { return file_.Create(path_) || Fail("cannot create the package "); }
  bool Seek(uint32_t offset) {
    return file_.Seek(offset) || Fail("cannot position in the package ");
  }
  bool Write(const void* data, uint32_t size) {
    return file_.Write(data, size) || Fail("cannot write the package ");
  }
  bool Close() { return file_.Close() || Fail("cannot close the package "); }

  bool WriteEntry(const PackedEntry& entry) {
    uint8_t header[package::kImageHeaderSize];
    const size_t headerSize = package::EncodeEntryHeader(entry.header, header);
    return Write(header, static_cast<uint32_t>(headerSize)) &&
           Write(entry.data.get(), entry.header.DataSize);
  }

  const std::string& Problem() const { return problem_; }

 private:
  bool Fail(const char* what) {
    problem_ = what + path_ + ": " + file_.Error();
    return false;
  }

  std::string path_;
  PackageFile file_;
  std::string problem_;
};

// A failure while an entry is written names the entry's line and file.
int FailedAt(const Where& where, const ResourceEntry& entry, const std::string& problem) {
  ReportProblem(where.Line(NativeText(entry.fileName) + ": " + problem));
  return kExitFailure;
}

int Failed(const std::string& problem) {
  ReportProblem(problem);
  return kExitFailure;
}

int Build(int argc, char* argv[]);

}  // namespace

const TypeWord* FindTypeWord(const std::u16string& type) {
  for (const TypeWord& row : kTypeWords) {
    if (row.word == type) return &row;
  }
  return nullptr;
}

bool IdentifyEntryFile(const ResourceEntry& entry, FileIdentity* identity) {
  const TypeWord* row = FindTypeWord(entry.type);
  if (row != nullptr && row->format == nullptr) {
    return IdentifyFile(ResourceFileName(entry.fileName), identity);
  }
  return IdentifyFile(entry.fileName, identity);
}

std::string OverwrittenInput(const std::string& output, const std::string& path,
                             const std::string& scriptPath,
                             const std::vector<ResourceEntry>& entries) {
  if (!scriptPath.empty() && SamePlace(path, scriptPath)) {
    return ScriptPlace(scriptPath, 0) + WouldOverwriteText(output, "the script");
  }
  FileIdentity target;
  const bool exists = IdentifyFile(path, &target);
  for (const ResourceEntry& entry : entries) {
    FileIdentity input;
    if (SamePlace(path, ResourceFileName(entry.fileName)) ||
        (exists && IdentifyEntryFile(entry, &input) && input == target)) {
      return Where(scriptPath, entry)
          .Line(NativeText(entry.fileName) + ": " + WouldOverwriteText(output, "it"));
    }
  }
  return {};
}

bool FitsInPackage(uint64_t headerOffset, uint64_t headerSize, uint64_t dataSize) {
  return headerOffset + headerSize + dataSize < kPackageLimit;
}

bool ImageDataSize(uint32_t headerOffset, uint32_t width, uint32_t height,
                   const package::PixelFormat& format, uint32_t* dataSize) {
  const uint64_t size = uint64_t{width} * height * format.bytesPerPixel;
  if (!FitsInPackage(headerOffset, package::kImageHeaderSize, size)) return false;
  *dataSize = static_cast<uint32_t>(size);
  return true;
}

int WritePackage(const std::vector<ResourceEntry>& entries, const std::string& packagePath,
                 const std::string& scriptPath) {
  // Checked before the package is created, so that no input is lost or packed
  // into itself.
  if (const std::string input =
          OverwrittenInput("the package " + packagePath, packagePath, scriptPath, entries);
      !input.empty()) {
    return Failed(input);
  }
  PackageWriter package(packagePath);
  if (!package.Create()) {
    WriteNarrowLine(kErrorLine);
    return Failed(package.Problem());
  }
  const auto packageHeader = package::EncodePackageHeader();
  if (!package.Write(packageHeader.data(), package::kPackageHeaderSize)) {
    return Failed(package.Problem());
  }
  InitImaging();

  uint32_t offset = package::kFirstEntryOffset;
  std::optional<uint32_t> lastHeaderOffset;
  uint32_t lastNextOffset = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    const ResourceEntry& entry = entries[i];
    offset = static_cast<uint32_t>(package::AlignUp4(offset));
    const Where where(scriptPath, entry);
    if (!package.Seek(offset)) return FailedAt(where, entry, package.Problem());

    const TypeWord* row = FindTypeWord(entry.type);
    if (row == nullptr) {
      PrintFormatted(kUnknownTypeLine);
      return Failed(UnknownTypeProblem(entry, where));
    }
    PackedEntry packed;
    std::string problem;
    const Fill fill = row->format == nullptr
                          ? FillRawEntry(entry, *row, offset, where, &packed, &problem)
                          : FillImageEntry(entry, *row, offset, where, &packed, &problem);
    if (fill == Fill::Skipped) continue;
    if (fill == Fill::Failed) return Failed(problem);

    const bool lastOfScript = i + 1 == entries.size();
    packed.header.NextOffset = lastOfScript ? 0 : packed.header.DataOffset + packed.header.DataSize;
    PrintFormatted(kOffsetLine, static_cast<int32_t>(offset));
    if (!package.WriteEntry(packed)) return FailedAt(where, entry, package.Problem());
    lastHeaderOffset = offset;
    lastNextOffset = packed.header.NextOffset;
    offset = packed.header.NextOffset;
    packed.data.reset();
    ReportEntry(entry, packed);
  }

  // The chain must end even when the last entries were skipped.
  if (lastHeaderOffset && lastNextOffset != 0) {
    const uint8_t end[4] = {};
    if (!package.Seek(*lastHeaderOffset + package::offsetOf::kNextOffset) ||
        !package.Write(end, sizeof end)) {
      return Failed(package.Problem());
    }
  }
  if (!package.Close()) return Failed(package.Problem());
  return kExitSuccess;
}

int RunPackwright(int argc, char* argv[]) {
  IgnoreBrokenPipe();
  const int status = Build(argc, argv);
  FinishReport();
  return status;
}

namespace {

int Build(int argc, char* argv[]) {
  if (argc != kArgumentCount) {
    PrintFormatted(kUsageLine);
    return kExitSuccess;
  }
  ResourceScript script;
  try {
    script.Load(argv[1]);
  } catch (const NORException& error) {
    // Nothing is printed on standard output and the package stays untouched.
    ReportProblem(error.what());
    return Failed(ScriptPlace(argv[1], 0) + CannotOpenScriptText(script.openError));
  } catch (const std::bad_alloc&) {
    return Failed(std::string("out of memory reading the script ") + argv[1]);
  }
  for (const ScriptNote& hint : script.hints) {
    ReportProblem(ScriptPlace(script.path, hint.line) + hint.text);
  }
  if (!script.Error().empty()) return Failed(script.Error());
  // Buffers of the entries are checked where they are made; this catches the
  // smaller ones (a file read for decoding, a report line) as a failure too.
  try {
    return WritePackage(script.entries, argv[2], argv[1]);
  } catch (const std::bad_alloc&) {
    return Failed(std::string("out of memory writing the package ") + argv[2]);
  }
}

}  // namespace
