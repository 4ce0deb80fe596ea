// Follows the entry chain of a package and checks every layout rule a loader
// relies on. The walk reads headers and padding only, never data blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ByteSource.h"
#include "Package.h"

namespace inspect {

enum class Rule {
  kFileTooShort,
  kMagic,
  kConstant,
  kPackageReserved,
  kFirstEntryOffset,
  kEntryAlignment,
  kHeaderOutsideFile,
  kEntryType,
  kHeaderSize,
  kEntryReserved,
  kDataOffset,
  kDataOutsideFile,
  kBitsPerPixel,
  kImageDataSize,
  kNextOffset,
  kPaddingNotZero,
  kChainLoops,
  kNextOutsideFile,
  kChainNotEnded,
  kTrailingBytes,
  kTooManyProblems,
};

struct Problem {
  Rule rule;
  // One line naming the entry (or the package) and the rule broken.
  std::string text;
  // The header at fault: 0 for the package header, else the entry's offset.
  uint64_t offset = 0;
};

struct Entry {
  uint32_t index = 0;
  uint64_t offset = 0;
  package::EntryHeader header;
  // The whole data block lies inside the file.
  bool dataInFile = false;
};

// The name of the kind an EntryType number marks, "unknown" for others.
const char* KindName(uint32_t entryType);
// True for an image entry with the image header, which holds the image fields.
bool HasImageHeader(const package::EntryHeader& header);
// The pixel format of an image entry; nullptr for other entries and for
// unknown depths.
const package::PixelFormat* FormatOf(const Entry& entry);
// True when the data block holds exactly Width x Height pixels of a known
// format, so it can be turned into a picture.
bool HasUsablePixels(const Entry& entry);

class WalkVisitor {
 public:
  virtual ~WalkVisitor() = default;
  virtual void OnEntry(const Entry& /*entry*/) {}
  virtual void OnProblem(const Problem& /*problem*/) {}
};

struct WalkSummary {
  uint64_t fileSize = 0;
  size_t entries = 0;
  size_t problems = 0;
};

// A hostile file could otherwise yield a line for every few bytes it holds.
constexpr size_t kMaxProblems = 100;

WalkSummary WalkPackage(ByteSource& source, WalkVisitor& visitor);

// Keeps everything the walk reports; for callers that want it all at once.
struct CollectedWalk : WalkVisitor {
  std::vector<Entry> entries;
  std::vector<Problem> problems;
  WalkSummary summary;
  void OnEntry(const Entry& entry) override { entries.push_back(entry); }
  void OnProblem(const Problem& problem) override { problems.push_back(problem); }
};
CollectedWalk CollectWalk(ByteSource& source);

}  // namespace inspect
