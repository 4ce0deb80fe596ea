// verify: one line per broken layout rule.
#include "Commands.h"
#include "PackageWalk.h"

namespace inspect {

namespace {

class VerifyLines : public WalkVisitor {
 public:
  explicit VerifyLines(std::ostream& out) : out_(out) {}
  void OnProblem(const Problem& problem) override { out_ << problem.text << "\n"; }

 private:
  std::ostream& out_;
};

}  // namespace

int Verify(const Options& options, std::ostream& out, std::ostream& err) {
  FileSource source;
  if (!OpenPackage(options, &source, err)) return kExitBad;
  VerifyLines lines(out);
  const WalkSummary summary = WalkPackage(source, lines);
  if (summary.problems == 0) {
    out << PathText(options.package) << ": ok, " << summary.entries
        << (summary.entries == 1 ? " entry, " : " entries, ") << summary.fileSize << " bytes\n";
    return kExitOk;
  }
  out << PathText(options.package) << ": " << summary.problems
      << (summary.problems == 1 ? " problem\n" : " problems\n");
  return kExitBad;
}

}  // namespace inspect
