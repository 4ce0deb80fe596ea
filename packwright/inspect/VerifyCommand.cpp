// verify: one line per broken layout rule, and with --strict one per likely
// mistake; as lines or as JSON.
#include <string>
#include <unordered_map>
#include <vector>

#include "CommandSupport.h"
#include "Json.h"
#include "PackageWalk.h"

namespace inspect {

namespace {

// What is legal in a package but seldom meant: an image without pixels, a
// ResourceId used by an earlier entry, a raw entry without data.
class MistakeCheck {
 public:
  std::vector<std::string> Check(const Entry& entry) {
    const package::EntryHeader& h = entry.header;
    const std::string who = "entry " + std::to_string(entry.index) + " at offset " +
                            std::to_string(entry.offset) + " (ResourceId " +
                            std::to_string(h.ResourceId) + "): ";
    std::vector<std::string> found;
    if (HasImageHeader(h) && (h.Width == 0 || h.Height == 0)) {
      found.push_back(who + "the image is " + std::to_string(h.Width) + " x " +
                      std::to_string(h.Height) + ", without pixels");
    }
    const auto [first, isNew] = firstWithId_.try_emplace(h.ResourceId, entry.index);
    if (!isNew) {
      found.push_back(who + "ResourceId " + std::to_string(h.ResourceId) +
                      " is also that of entry " + std::to_string(first->second));
    }
    const package::EntryKind* kind = package::FindEntryKind(h.EntryType);
    if (kind != nullptr && kind != &package::kImage && h.DataSize == 0) {
      found.push_back(who + "the " + kind->name + " entry holds 0 bytes");
    }
    return found;
  }

 private:
  std::unordered_map<uint32_t, uint32_t> firstWithId_;
};

// Gathers the problems, and the warnings when they are asked for, in walk
// order; text lines go out as they come.
class VerifyReport : public WalkVisitor {
 public:
  VerifyReport(const Options& options, std::ostream& out) : options_(options), out_(out) {}

  void OnProblem(const Problem& problem) override {
    if (!options_.json) out_ << problem.text << "\n";
    problems_.push_back(problem.text);
  }

  void OnEntry(const Entry& entry) override {
    if (!options_.strict) return;
    for (std::string& warning : mistakes_.Check(entry)) {
      ++warnings_;
      // A hostile file could otherwise yield a line for every few bytes it holds.
      if (warnings_ > kMaxProblems + 1) continue;
      if (warnings_ == kMaxProblems + 1) {
        warning = "package: more than " + std::to_string(kMaxProblems) +
                  " warnings; the rest are not shown";
      }
      if (!options_.json) out_ << "warning: " << warning << "\n";
      shown_.push_back(std::move(warning));
    }
  }

  bool Ok() const { return problems_.empty() && warnings_ == 0; }

  void Finish(const WalkSummary& summary) {
    if (options_.json) {
      WriteJson(summary);
    } else if (Ok()) {
      out_ << PathText(options_.package) << ": ok, " << Plural(summary.entries, "entry", "entries")
           << ", " << summary.fileSize << " bytes\n";
    } else {
      out_ << PathText(options_.package) << ": ";
      if (summary.problems != 0) out_ << Plural(summary.problems, "problem");
      if (summary.problems != 0 && warnings_ != 0) out_ << ", ";
      if (warnings_ != 0) out_ << Plural(warnings_, "warning");
      out_ << "\n";
    }
  }

 private:
  void WriteList(const char* name, const std::vector<std::string>& items) {
    out_ << ",\"" << name << "\":[";
    for (size_t i = 0; i < items.size(); ++i) {
      out_ << (i == 0 ? "\n" : ",\n") << "  " << JsonString(items[i]);
    }
    out_ << (items.empty() ? "]" : "\n]");
  }

  void WriteJson(const WalkSummary& summary) {
    out_ << "{\"package\":" << JsonPath(options_.package) << ",\"size\":" << summary.fileSize
         << ",\"entries\":" << summary.entries
         << ",\"strict\":" << (options_.strict ? "true" : "false")
         << ",\"ok\":" << (Ok() ? "true" : "false");
    WriteList("problems", problems_);
    WriteList("warnings", shown_);
    out_ << "}\n";
  }

  const Options& options_;
  std::ostream& out_;
  MistakeCheck mistakes_;
  std::vector<std::string> problems_;
  std::vector<std::string> shown_;
  size_t warnings_ = 0;
};

}  // namespace

int Verify(const Options& options, std::ostream& out, std::ostream& err) {
  FileSource source;
  if (!OpenPackage(options, &source, err)) return kExitBad;
  VerifyReport report(options, out);
  const WalkSummary summary = WalkPackage(source, report);
  report.Finish(summary);
  return report.Ok() ? kExitOk : kExitBad;
}

}  // namespace inspect
