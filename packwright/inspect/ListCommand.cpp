// list: one row per entry, as a table or as JSON.
#include <iomanip>
#include <string>
#include <vector>

#include "CommandSupport.h"
#include "Json.h"
#include "PackageWalk.h"

namespace inspect {

namespace {

// Writes the table row by row as the walk goes: the constructor prints the column heads and
// OnEntry adds a line for each entry. It leaves OnProblem at the empty default, so problem texts
// never reach the table.
class ListText : public WalkVisitor {
 public:
  explicit ListText(std::ostream& out) : out_(out) {
    // std::setw lasts for one item only, while std::left and std::right stay until changed. The
    // widths here must match those in OnEntry or the columns drift apart.
    out_ << std::left << std::setw(6) << "index" << std::right << std::setw(12) << "offset"
         << "  " << std::left << std::setw(8) << "kind" << std::right << std::setw(12)
         << "ResourceId" << std::setw(12) << "DataOffset" << std::setw(12) << "DataSize"
         << "  image\n";
  }
  void OnEntry(const Entry& entry) override {
    const package::EntryHeader& h = entry.header;
    out_ << std::left << std::setw(6) << entry.index << std::right << std::setw(12) << entry.offset
         << "  " << std::left << std::setw(8) << KindName(h.EntryType) << std::right
         << std::setw(12) << h.ResourceId << std::setw(12) << h.DataOffset << std::setw(12)
         << h.DataSize;
    if (HasImageHeader(h)) {
      const package::PixelFormat* format = FormatOf(entry);
      out_ << "  " << h.Width << "x" << h.Height << " "
           << (format == nullptr ? std::to_string(h.BitsPerPixel) + "bpp" : format->name);
    }
    out_ << "\n";
  }

 private:
  std::ostream& out_;
};

// Builds one JSON object in three steps: the constructor opens it, OnEntry fills "entries", and
// Finish closes it. Problems come in between entries but belong in a second array, so they are
// held back until Finish, which must run once after the walk.
class ListJson : public WalkVisitor {
 public:
  ListJson(std::ostream& out, const std::filesystem::path& package) : out_(out) {
    out_ << "{\"package\":" << JsonPath(package) << ",\"entries\":[";
  }
  void OnEntry(const Entry& entry) override {
    const package::EntryHeader& h = entry.header;
    // The comma goes before each entry but index 0, so no trailing comma needs removing.
    out_ << (entry.index == 0 ? "\n" : ",\n") << "  {\"index\":" << entry.index
         << ",\"offset\":" << entry.offset << ",\"kind\":\"" << KindName(h.EntryType)
         << "\",\"EntryType\":" << h.EntryType << ",\"HeaderSize\":" << h.HeaderSize
         << ",\"ResourceId\":" << h.ResourceId << ",\"DataOffset\":" << h.DataOffset
         << ",\"DataSize\":" << h.DataSize << ",\"NextOffset\":" << h.NextOffset;
    if (HasImageHeader(h)) {
      const package::PixelFormat* format = FormatOf(entry);
      // An unknown depth gives an empty "format" string, so the key is there whenever Width and
      // Height are.
      out_ << ",\"Width\":" << h.Width << ",\"Height\":" << h.Height
           << ",\"BitsPerPixel\":" << h.BitsPerPixel
           << ",\"format\":" << JsonString(format == nullptr ? "" : format->name);
    }
    out_ << "}";
    any_ = true;
  }
  void OnProblem(const Problem& problem) override { problems_.push_back(problem.text); }
  void Finish(const WalkSummary& summary) {
    // Without entries there is no line break, which leaves a plain "[]".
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

}  // namespace

// A damaged package is still listed as far as the walk got; the problem count then decides the
// exit code.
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

}  // namespace inspect
