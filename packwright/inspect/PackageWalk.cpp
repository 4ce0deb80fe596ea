/*
 * Walks a package from its header along the NextOffset chain, checks each header on the way and
 * hands entries and problems to a visitor. WalkPackage runs a Walker, whose Run checks the package
 * header and then calls WalkEntry until the chain ends or the problem limit is passed. Every
 * problem goes through Report, which takes its offset from at_, so WalkEntry sets that before its
 * first check. Many broken rules are only reported and the walk goes on; it ends early where the
 * next header cannot be found or read.
 */
#include "PackageWalk.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace inspect {

using package::AlignUp4;
using package::GetU32;

const char* KindName(uint32_t entryType) {
  const package::EntryKind* kind = package::FindEntryKind(entryType);
  return kind == nullptr ? "unknown" : kind->name;
}

// The type alone is not enough: an image entry with another HeaderSize does not count as having
// the image fields, so Width, Height and BitsPerPixel are neither checked nor shown for it.
bool HasImageHeader(const package::EntryHeader& header) {
  return header.EntryType == package::kImage.entryType &&
         header.HeaderSize == package::kImage.headerSize;
}

const package::PixelFormat* FormatOf(const Entry& entry) {
  if (!HasImageHeader(entry.header)) return nullptr;
  return package::FindPixelFormat(entry.header.BitsPerPixel);
}

namespace {

// Width x Height x bytes per pixel, or nullopt when that is more than a
// DataSize can hold; the full product can wrap even in 64 bits.
std::optional<uint32_t> PixelBytes(uint32_t width, uint32_t height, uint32_t bytesPerPixel) {
  // Two 32-bit factors cannot overflow 64 bits, and once the pixel count is known to fit 32 bits
  // the second product cannot either. 65536 x 65536 gives 4294967296, one more than UINT32_MAX,
  // and stops at the first test.
  const uint64_t pixels = uint64_t{width} * height;
  if (pixels > UINT32_MAX) return std::nullopt;
  const uint64_t bytes = pixels * bytesPerPixel;
  if (bytes > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(bytes);
}

}  // namespace

// Relies on dataInFile, which WalkEntry sets before the visitor sees the entry. An empty optional
// from PixelBytes equals no DataSize, so an oversized picture gives false. A picture of zero width
// or height passes when DataSize is 0.
bool HasUsablePixels(const Entry& entry) {
  const package::PixelFormat* format = FormatOf(entry);
  if (format == nullptr || !entry.dataInFile) return false;
  return PixelBytes(entry.header.Width, entry.header.Height, format->bytesPerPixel) ==
         entry.header.DataSize;
}

namespace {

std::string Num(uint64_t value) { return std::to_string(value); }

bool AllZero(const uint8_t* bytes, size_t count) {
  return std::all_of(bytes, bytes + count, [](uint8_t b) { return b == 0; });
}

// "reserved bytes 12 to 31" for the bytes from `start` up to `end`.
std::string ReservedBytes(size_t start, size_t end) {
  // `end` is exclusive and must be above `start`.
  return "reserved bytes " + Num(start) + " to " + Num(end - 1);
}

// "a, b or c".
std::string OneOf(const std::vector<std::string>& choices) {
  std::string text;
  for (size_t i = 0; i < choices.size(); ++i) {
    // The separator goes in front of each choice but the first, and " or " only before the last,
    // so two choices read "a or b" and a single one stands alone.
    if (i > 0) text += i + 1 == choices.size() ? " or " : ", ";
    text += choices[i];
  }
  return text;
}

// The EntryType numbers with their kinds: "1 (image), 2 (binary) or 3 (sound)".
std::string EntryTypeChoices() {
  std::vector<std::string> choices;
  for (const package::EntryKind* kind : package::kEntryKinds) {
    choices.push_back(Num(kind->entryType) + " (" + kind->name + ")");
  }
  return OneOf(choices);
}

std::string BitsPerPixelChoices() {
  std::vector<std::string> choices;
  for (const package::PixelFormat* format : package::kPixelFormats) {
    choices.push_back(Num(format->bitsPerPixel));
  }
  return OneOf(choices);
}

// Holds the state of a single walk: the counts, the stop flag and the current header offset are
// never reset, so each walk needs a new Walker. The source and visitor are kept by reference and
// must outlive it.
class Walker {
 public:
  Walker(ByteSource& source, WalkVisitor& visitor) : source_(source), visitor_(visitor) {
    summary_.fileSize = source.Size();
  }

  // `offset` is set by CheckPackageHeader and moved on by WalkEntry. stopped_ is tested only
  // between entries, so the entry that passes the problem limit can still reach OnEntry. The loop
  // is finite because FollowChain accepts only offsets that grow and stay inside the file.
  WalkSummary Run() {
    uint64_t offset = 0;
    if (CheckPackageHeader(&offset)) {
      while (!stopped_ && WalkEntry(&offset)) {
      }
    }
    return summary_;
  }

 private:
  uint64_t size() const { return summary_.fileSize; }

  void Report(Rule rule, std::string text) {
    if (stopped_) return;
    // The first 100 problems are passed on and counted. The next one is replaced by the
    // kTooManyProblems notice, which is not counted, so a visitor can get 101 calls while the
    // summary says 100. Later reports are dropped.
    if (summary_.problems == kMaxProblems) {
      visitor_.OnProblem({Rule::kTooManyProblems,
                          "package: more than " + Num(kMaxProblems) + " problems; the check stopped here",
                          at_});
      stopped_ = true;
      return;
    }
    ++summary_.problems;
    visitor_.OnProblem({rule, std::move(text), at_});
  }

  // Returns false when no entry can be looked for.
  bool CheckPackageHeader(uint64_t* firstEntry) {
    if (size() < package::kPackageHeaderSize) {
      Report(Rule::kFileTooShort, "package: the file is " + Num(size()) +
                                      " bytes, shorter than the " +
                                      Num(package::kPackageHeaderSize) + "-byte package header");
      return false;
    }
    std::array<uint8_t, package::kPackageHeaderSize> bytes{};
    if (!source_.Read(0, bytes.size(), bytes.data())) {
      Report(Rule::kFileTooShort, "package: the package header cannot be read");
      return false;
    }
    const auto& magic = package::PackageHeader::kMagic;
    // A wrong magic, constant or reserved byte does not return: the rest of the header is still
    // checked and the chain still followed.
    if (!std::equal(magic.begin(), magic.end(), bytes.begin() + package::offsetOf::kMagic)) {
      Report(Rule::kMagic,
             "package: the first " + Num(magic.size()) + " bytes are not the magic \"MRF\"");
    }
    const uint32_t constant = GetU32(&bytes[package::offsetOf::kConstant]);
    if (constant != package::PackageHeader::kConstant) {
      Report(Rule::kConstant, "package: the word at offset " + Num(package::offsetOf::kConstant) +
                                  " is " + Num(constant) + ", not " +
                                  Num(package::PackageHeader::kConstant));
    }
    const size_t reservedStart = package::offsetOf::kPackageReserved;
    const size_t reservedEnd = package::offsetOf::kFirstEntryOffset;
    if (!AllZero(&bytes[reservedStart], reservedEnd - reservedStart)) {
      Report(Rule::kPackageReserved,
             "package: the " + ReservedBytes(reservedStart, reservedEnd) + " are not all zero");
    }
    const uint32_t first = GetU32(&bytes[package::offsetOf::kFirstEntryOffset]);
    // A value other than the expected one is reported but then used as it stands.
    if (first != package::kFirstEntryOffset) {
      Report(Rule::kFirstEntryOffset, "package: FirstEntryOffset is " + Num(first) + ", not " +
                                          Num(package::kFirstEntryOffset));
    }
    // A loader starts where the header says; it cannot start inside the header.
    if (first < package::kPackageHeaderSize) return false;
    *firstEntry = first;
    // An offset equal to the file size means an empty package. One beyond the size goes on to
    // WalkEntry, which reports it as a header outside the file.
    if (first == size()) return false;  // no entries
    return true;
  }

  // Checks the entry at *offset; returns false when the chain ends here.
  bool WalkEntry(uint64_t* offset) {
    Entry entry;
    // Counts the entries already given to OnEntry, so indexes start at 0 without gaps.
    entry.index = static_cast<uint32_t>(summary_.entries);
    entry.offset = *offset;
    at_ = *offset;
    const std::string name = "entry " + Num(entry.index) + " at offset " + Num(*offset);

    if (*offset % package::kEntryAlignment != 0) {
      Report(Rule::kEntryAlignment, name + ": the header does not start at a multiple of " +
                                        Num(package::kEntryAlignment));
    }
    // Must come before the subtraction below, which is unsigned and would wrap for an offset past
    // the end.
    if (*offset > size()) {
      Report(Rule::kHeaderOutsideFile,
             name + ": the header lies past the end of the file (" + Num(size()) + " bytes)");
      return false;
    }
    if (size() - *offset < package::kRawHeaderSize) {
      Report(Rule::kHeaderOutsideFile,
             name + ": the file ends " + Num(size() - *offset) + " bytes into the header");
      return false;
    }
    // HeaderSize is unknown until the header is decoded, so this reads enough for an image header,
    // or less where the file ends sooner. A raw entry with little data at the end of the file is
    // therefore no error; the bytes not read stay zero.
    std::array<uint8_t, package::kImageHeaderSize> bytes{};
    const size_t available =
        static_cast<size_t>(std::min<uint64_t>(bytes.size(), size() - *offset));
    if (!source_.Read(*offset, available, bytes.data())) {
      Report(Rule::kHeaderOutsideFile, name + ": the header cannot be read");
      return false;
    }
    package::EntryHeader& h = entry.header;
    package::DecodeEntryHeader(bytes.data(), available, &h);
    const std::string who = name + " (ResourceId " + Num(h.ResourceId) + ")";
    // Only now is it known that the longer header was needed. The entry is dropped without
    // OnEntry, as its image fields would be incomplete.
    if (h.HeaderSize == package::kImageHeaderSize && available < package::kImageHeaderSize) {
      Report(Rule::kHeaderOutsideFile, who + ": the file ends " + Num(available) +
                                           " bytes into the " + Num(package::kImageHeaderSize) +
                                           "-byte header");
      return false;
    }

    CheckTypeAndSize(h, who);
    const size_t reservedStart = package::offsetOf::kReserved;
    const size_t reservedEnd = package::offsetOf::kResourceId;
    if (!AllZero(&bytes[reservedStart], reservedEnd - reservedStart)) {
      Report(Rule::kEntryReserved,
             who + ": the " + ReservedBytes(reservedStart, reservedEnd) + " are not all zero");
    }
    // The expected value uses the HeaderSize the entry states, even if CheckTypeAndSize has just
    // reported it. A header at 64 with HeaderSize 32 must have DataOffset 96.
    if (h.DataOffset != *offset + h.HeaderSize) {
      Report(Rule::kDataOffset, who + ": DataOffset is " + Num(h.DataOffset) + ", expected " +
                                    Num(*offset + h.HeaderSize) + " (header offset + HeaderSize)");
    }
    // Added in 64 bits, since a 32-bit sum could wrap to a small number and pass for a block
    // inside the file.
    const uint64_t dataEnd = uint64_t{h.DataOffset} + h.DataSize;
    entry.dataInFile = dataEnd <= size();
    if (!entry.dataInFile) {
      Report(Rule::kDataOutsideFile, who + ": the data block (" + Num(h.DataSize) + " bytes at " +
                                         Num(h.DataOffset) + ") runs past the end of the file (" +
                                         Num(size()) + " bytes)");
    }
    if (HasImageHeader(h)) CheckImage(h, who);
    ++summary_.entries;
    // The visitor gets the entry even if it has problems. Those found so far were reported before
    // this call; those from FollowChain come after it.
    visitor_.OnEntry(entry);
    return FollowChain(h, dataEnd, offset, who);
  }

  void CheckTypeAndSize(const package::EntryHeader& h, const std::string& who) {
    const package::EntryKind* kind = package::FindEntryKind(h.EntryType);
    if (kind == nullptr) {
      Report(Rule::kEntryType,
             who + ": EntryType is " + Num(h.EntryType) + ", not " + EntryTypeChoices());
    }
    // A size that fits neither header is reported once, here. The comparison with the kind's own
    // size is made only for a valid size and a known type, so one bad HeaderSize never gives two
    // problems.
    if (h.HeaderSize != package::kRawHeaderSize && h.HeaderSize != package::kImageHeaderSize) {
      Report(Rule::kHeaderSize, who + ": HeaderSize is " + Num(h.HeaderSize) + ", not " +
                                    Num(package::kRawHeaderSize) + " or " +
                                    Num(package::kImageHeaderSize));
    } else if (kind != nullptr && h.HeaderSize != kind->headerSize) {
      Report(Rule::kHeaderSize, who + ": HeaderSize is " + Num(h.HeaderSize) + ", but a " +
                                    kind->name + " entry has " + Num(kind->headerSize));
    }
  }

  void CheckImage(const package::EntryHeader& h, const std::string& who) {
    const package::PixelFormat* format = package::FindPixelFormat(h.BitsPerPixel);
    if (format == nullptr) {
      Report(Rule::kBitsPerPixel,
             who + ": BitsPerPixel is " + Num(h.BitsPerPixel) + ", not " + BitsPerPixelChoices());
      return;
    }
    const std::optional<uint32_t> expected = PixelBytes(h.Width, h.Height, format->bytesPerPixel);
    // An empty `expected` differs from every DataSize, so a product too large for 32 bits is
    // reported as well. For example, 16 x 16 pixels of 2 bytes must have DataSize 512.
    if (expected != h.DataSize) {
      Report(Rule::kImageDataSize,
             who + ": DataSize is " + Num(h.DataSize) + ", but " + Num(h.Width) + " x " +
                 Num(h.Height) + " pixels of " + Num(format->bytesPerPixel) + " bytes take " +
                 (expected ? Num(*expected) : "more than " + Num(UINT32_MAX)));
    }
  }

  bool FollowChain(const package::EntryHeader& h, uint64_t dataEnd, uint64_t* offset,
                   const std::string& who) {
    if (h.NextOffset == 0) {
      // Padding after the last entry counts as trailing bytes too: data ending at 70 in a 72-byte
      // file reports 2. If the data runs past the end, that was reported already and the
      // subtraction is not reached.
      if (dataEnd < size()) {
        Report(Rule::kTrailingBytes, who + ": the chain ends here, but " + Num(size() - dataEnd) +
                                         " bytes follow the data");
      }
      return false;
    }
    // NextOffset holds the unpadded end of the data, and the next header starts at the following
    // multiple of 4: data ending at 70 gives NextOffset 70 and a header at 72. On a mismatch the
    // padding is not checked, but the chain is still followed from the stated value.
    if (h.NextOffset != dataEnd) {
      Report(Rule::kNextOffset, who + ": NextOffset is " + Num(h.NextOffset) + ", expected 0 or " +
                                    Num(dataEnd) + " (DataOffset + DataSize)");
    } else {
      CheckPadding(dataEnd, who);
    }
    const uint64_t next = AlignUp4(h.NextOffset);
    // The next header must lie past this one, which also rules out loops.
    if (next < *offset + package::kRawHeaderSize) {
      Report(Rule::kChainLoops, who + ": NextOffset " + Num(h.NextOffset) +
                                    " does not lead past this header; the chain loops");
      return false;
    }
    if (next >= size()) {
      // Rounding up can reach the end even when NextOffset does not: 98 in a 99-byte file becomes
      // 100. That counts as a chain that was not ended, not as an offset past the file.
      if (h.NextOffset <= size()) {
        Report(Rule::kChainNotEnded, who + ": NextOffset " + Num(h.NextOffset) +
                                         " reaches the end of the file; the last entry must "
                                         "have NextOffset 0");
      } else {
        Report(Rule::kNextOutsideFile, who + ": NextOffset " + Num(h.NextOffset) +
                                           " points past the end of the file (" + Num(size()) +
                                           " bytes)");
      }
      return false;
    }
    *offset = next;
    return true;
  }

  void CheckPadding(uint64_t dataEnd, const std::string& who) {
    // The padding is cut off at the end of the file. If the data itself runs past it, `end` falls
    // below dataEnd and the return keeps the unsigned count from wrapping. The count is at most 3.
    const uint64_t end = std::min(AlignUp4(dataEnd), size());
    if (end <= dataEnd) return;
    std::array<uint8_t, package::kEntryAlignment> pad{};
    const size_t count = static_cast<size_t>(end - dataEnd);
    if (source_.Read(dataEnd, count, pad.data()) && !AllZero(pad.data(), count)) {
      Report(Rule::kPaddingNotZero, who + ": the padding after the data is not zero");
    }
  }

  ByteSource& source_;
  WalkVisitor& visitor_;
  WalkSummary summary_;
  bool stopped_ = false;
  // Where the header being checked starts; problems are reported there.
  uint64_t at_ = 0;
};

}  // namespace

WalkSummary WalkPackage(ByteSource& source, WalkVisitor& visitor) {
  return Walker(source, visitor).Run();
}

CollectedWalk CollectWalk(ByteSource& source) {
  CollectedWalk walk;
  // `walk` is the visitor and the result at once: the walk fills its lists, and the summary is
  // stored when it returns.
  walk.summary = WalkPackage(source, walk);
  return walk;
}

}  // namespace inspect
