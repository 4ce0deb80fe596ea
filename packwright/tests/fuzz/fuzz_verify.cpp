// libFuzzer target: the package check on arbitrary bytes, and the picture
// paths on whatever images it lets through. Aborts when an invariant breaks.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "ByteSource.h"
#include "PackageWalk.h"
#include "Pixels.h"
#include "Sheet.h"

namespace {

// Keeps the fuzzer fast; larger pictures take the same code paths.
constexpr uint64_t kMaxDrawnPixels = 1 << 20;

void Require(bool condition) {
  if (!condition) std::abort();
}

class Checker : public inspect::WalkVisitor {
 public:
  explicit Checker(uint64_t size) : size_(size) {}

  void OnEntry(const inspect::Entry& entry) override {
    Require(entry.offset + package::kRawHeaderSize <= size_);
    Require(!seen_ || entry.offset >= last_ + package::kRawHeaderSize);
    seen_ = true;
    last_ = entry.offset;
    if (inspect::HasUsablePixels(entry)) {
      Require(uint64_t{entry.header.DataOffset} + entry.header.DataSize <= size_);
      // Every pixel takes at least two bytes of the file.
      Require(uint64_t{entry.header.Width} * entry.header.Height <= size_ / 2);
      images.push_back(entry);
    }
  }
  void OnProblem(const inspect::Problem& problem) override {
    Require(!problem.text.empty());
    ++problems;
  }

  std::vector<inspect::Entry> images;
  size_t problems = 0;

 private:
  uint64_t size_;
  uint64_t last_ = 0;
  bool seen_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  inspect::MemorySource source(bytes);
  Checker checker(size);
  const inspect::WalkSummary summary = inspect::WalkPackage(source, checker);
  Require(summary.problems <= inspect::kMaxProblems);
  Require(checker.problems == summary.problems || checker.problems == summary.problems + 1);

  const inspect::SheetLayout layout = inspect::LayOutSheet(checker.images);
  Require(uint64_t{layout.width} * layout.height <= inspect::kMaxSheetPixels);
  if (uint64_t{layout.width} * layout.height <= kMaxDrawnPixels) {
    inspect::Picture sheet;
    Require(inspect::DrawSheet(layout, source, &sheet));
  }
  return 0;
}
