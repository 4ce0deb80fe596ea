/*
 * Checks the package walk by building small packages in memory, damaging chosen bytes and
 * comparing the rules, messages and entries that come back. Most tests start from one three-entry
 * sample, whose offsets are written out in the expected messages, so a change to its layout means
 * changing those texts too. Bytes pass through a memory source into a collected walk, which
 * helpers then reduce to a list of rules or one string. Later tests cover what a single damaged
 * field cannot: misaligned starts, arithmetic that wraps, the limit on reported problems and
 * chains built to mislead.
 */
#include "PackageWalk.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "InspectTest.h"
#include "PackageBytes.h"

namespace inspect {
namespace {

using test::Bytes;

// Counts up from the first value, modulo 256, so a shifted or misplaced data block shows in a
// comparison. Sequence(10, 76) gives 76 to 85.
Bytes Sequence(size_t count, uint8_t first = 1) {
  Bytes bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(first + i);
  return bytes;
}

// Binary of 10 bytes at 36 (2 bytes of padding), a 3 x 3 RGB565 image at 88
// (2 bytes of padding), a 6-byte sound at 160; 206 bytes in all.
BuiltPackage Sample() {
  // The headers take 40, 52 and 40 bytes. The binary data ends at 36 + 40 + 10 = 86 and is padded
  // to 88; the image data ends at 88 + 52 + 18 = 158 and is padded to 160. The last entry gets no
  // padding, so the file ends at 160 + 40 + 6 = 206.
  return BuildPackage({RawEntry(kBinaryType, 1, Sequence(10)),
                       ImageEntry(2, 3, 3, 16, Sequence(18, 0x40)),
                       RawEntry(kSoundType, 3, Sequence(6, 0x80))});
}

CollectedWalk WalkBytes(const Bytes& bytes) {
  MemorySource source(bytes);
  return CollectWalk(source);
}

// Keeps the order of reporting and any repeats, so comparisons with it check both.
std::vector<Rule> RulesOf(const CollectedWalk& walk) {
  std::vector<Rule> rules;
  for (const Problem& problem : walk.problems) rules.push_back(problem.rule);
  return rules;
}

// Each problem adds at least a newline, so an empty result proves that there were no problems.
std::string AllText(const CollectedWalk& walk) {
  std::string text;
  for (const Problem& problem : walk.problems) text += problem.text + "\n";
  return text;
}

// If this fails, look here first: the damage cases poke bytes and quote offsets that hold only for
// this layout.
TEST(PackageWalk, SampleLayoutIsWhatTheTestsBelowAssume) {
  const auto sample = Sample();
  EXPECT_EQ(sample.bytes.size(), 206u);
  EXPECT_EQ(sample.offsets, (std::vector<uint32_t>{36, 88, 160}));
}

TEST(PackageWalk, GoodPackagesHaveNoProblems) {
  struct Case {
    const char* name;
    Bytes bytes;
    size_t entries;
  };
  const std::string& head = kPackageHeader;
  // The cases sit on the edges of the rules. An empty block lets the next header start right at
  // DataOffset. The ARGB8888 image ends at 36 + 52 + 8 = 96, already a multiple of 4, so its
  // successor follows without padding.
  const std::vector<Case> cases = {
      {"no entries", Bytes(head.begin(), head.end()), 0},
      {"sample with padding", Sample().bytes, 3},
      {"single entry", BuildPackage({RawEntry(kSoundType, 9, Sequence(5))}).bytes, 1},
      {"empty data blocks",
       BuildPackage({RawEntry(kBinaryType, 1, {}), ImageEntry(2, 0, 0, 16, {}),
                     RawEntry(kBinaryType, 3, {})})
           .bytes,
       3},
      {"ARGB8888 and no padding",
       BuildPackage({ImageEntry(5, 2, 1, 32, Sequence(8)), RawEntry(kBinaryType, 5, Sequence(4))})
           .bytes,
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CollectedWalk walk = WalkBytes(c.bytes);
    EXPECT_EQ(AllText(walk), "");
    EXPECT_EQ(walk.entries.size(), c.entries);
    EXPECT_EQ(walk.summary.entries, c.entries);
    EXPECT_EQ(walk.summary.fileSize, c.bytes.size());
  }
}

// The bytes are laid down by hand instead of by BuildPackage, so a mistake shared by the builder
// and the walk cannot hide. The final comparison then ties the builder to the same layout.
TEST(PackageWalk, ReadsTheWorkedExampleByteForByte) {
  // Two entries: 10 bytes of binary with id 1, then a 3 x 2 RGB565 image with id 2.
  Bytes bytes = {0x4D, 0, 0x52, 0, 0x46, 0, 0, 0, 1, 0, 0, 0};
  bytes.resize(32, 0);
  // The first word is FirstEntryOffset at 32. The other ten are the binary header: HeaderSize,
  // EntryType, four reserved words, ResourceId, DataOffset, DataSize and NextOffset. Eleven words
  // bring the size from 32 to 76, where the data starts.
  for (uint32_t word : {36u, 40u, 2u, 0u, 0u, 0u, 0u, 1u, 76u, 10u, 86u}) {
    // The vector must grow before the word is written into its last four bytes.
    bytes.resize(bytes.size() + 4);
    Poke32(bytes, bytes.size() - 4, word);
  }
  // Leaves zeros for the ten data bytes and for the padding at 86 and 87. NextOffset says 86, the
  // unpadded end, yet the next header is found at 88.
  bytes.resize(88, 0);
  for (size_t i = 76; i < 86; ++i) bytes[i] = static_cast<uint8_t>(i);
  // An image header has three more words than a raw one: Width, Height and BitsPerPixel. Thirteen
  // words take 52 bytes, so the data starts at 88 + 52 = 140, and NextOffset 0 ends the chain.
  for (uint32_t word : {52u, 1u, 0u, 0u, 0u, 0u, 2u, 140u, 12u, 0u, 3u, 2u, 16u}) {
    bytes.resize(bytes.size() + 4);
    Poke32(bytes, bytes.size() - 4, word);
  }
  // Twelve bytes of 0x11 are the 3 x 2 pixels of 2 bytes each, ending the file at 152.
  bytes.resize(152, 0x11);
  const CollectedWalk walk = WalkBytes(bytes);
  EXPECT_EQ(AllText(walk), "");
  ASSERT_EQ(walk.entries.size(), 2u);
  EXPECT_EQ(walk.entries[0].offset, 36u);
  EXPECT_EQ(walk.entries[0].header.DataSize, 10u);
  EXPECT_EQ(walk.entries[1].offset, 88u);
  EXPECT_EQ(walk.entries[1].header.Width, 3u);
  // Stops the test here if there is no format, since the next line dereferences it.
  ASSERT_NE(FormatOf(walk.entries[1]), nullptr);
  EXPECT_STREQ(FormatOf(walk.entries[1])->name, "RGB565");
  EXPECT_TRUE(HasUsablePixels(walk.entries[1]));
  EXPECT_EQ(bytes, BuildPackage({RawEntry(kBinaryType, 1, Sequence(10, 76)),
                                 ImageEntry(2, 3, 2, 16, Bytes(12, 0x11))})
                       .bytes);
}

struct DamageCase {
  const char* name;
  // Receives the bytes of a fresh sample and the offsets of its three headers, so at[1] + 40 is
  // the Width of the image.
  std::function<void(Bytes&, const std::vector<uint32_t>&)> damage;
  // In the order the walk reports them; some damage breaks two rules at once.
  std::vector<Rule> rules;
  // Every line the walk reports.
  std::string text;
};

TEST(PackageWalk, ReportsEachBrokenRule) {
  // Within an entry the damage addresses HeaderSize at 0, EntryType at 4, reserved bytes from 8,
  // DataOffset at 28, DataSize at 32 and NextOffset at 36; images add Width at 40, Height at 44
  // and BitsPerPixel at 48. Most cases change one field and expect one report, which also proves
  // that the damage sets off no false reports further along the chain.
  const std::vector<DamageCase> cases = {
      {"file shorter than the package header",
       [](Bytes& b, auto&) { b.resize(20); },
       {Rule::kFileTooShort},
       "package: the file is 20 bytes, shorter than the 36-byte package header\n"},
      {"magic",
       [](Bytes& b, auto&) { b[2] = 'X'; },
       {Rule::kMagic},
       "package: the first 8 bytes are not the magic \"MRF\"\n"},
      {"constant word",
       [](Bytes& b, auto&) { Poke32(b, 8, 2); },
       {Rule::kConstant},
       "package: the word at offset 8 is 2, not 1\n"},
      {"reserved package bytes",
       [](Bytes& b, auto&) { b[28] = 1; },
       {Rule::kPackageReserved},
       "package: the reserved bytes 12 to 31 are not all zero\n"},
      {"FirstEntryOffset inside the header",
       [](Bytes& b, auto&) { Poke32(b, 32, 0); },
       {Rule::kFirstEntryOffset},
       "package: FirstEntryOffset is 0, not 36\n"},
      {"header cut short",
       [](Bytes& b, auto& at) { b.resize(at[2] + 20); },
       {Rule::kHeaderOutsideFile},
       "entry 2 at offset 160: the file ends 20 bytes into the header\n"},
      {"image header cut between 40 and 52 bytes",
       [](Bytes& b, auto& at) { b.resize(at[1] + 44); },
       {Rule::kHeaderOutsideFile},
       "entry 1 at offset 88 (ResourceId 2): the file ends 44 bytes into the 52-byte header\n"},
      {"unknown EntryType",
       [](Bytes& b, auto& at) { Poke32(b, at[2] + 4, 9); },
       {Rule::kEntryType},
       "entry 2 at offset 160 (ResourceId 3): EntryType is 9, not 1 (image), 2 (binary) or 3 "
       "(sound)\n"},
      {"HeaderSize of another kind",
       [](Bytes& b, auto& at) { Poke32(b, at[0] + 4, 1); },
       {Rule::kHeaderSize},
       "entry 0 at offset 36 (ResourceId 1): HeaderSize is 40, but a image entry has 52\n"},
      {"HeaderSize neither 40 nor 52",
       [](Bytes& b, auto& at) { Poke32(b, at[2], 44); },
       {Rule::kHeaderSize, Rule::kDataOffset},
       "entry 2 at offset 160 (ResourceId 3): HeaderSize is 44, not 40 or 52\n"
       "entry 2 at offset 160 (ResourceId 3): DataOffset is 200, expected 204 (header offset + "
       "HeaderSize)\n"},
      {"reserved entry bytes",
       [](Bytes& b, auto& at) { b[at[1] + 10] = 1; },
       {Rule::kEntryReserved},
       "entry 1 at offset 88 (ResourceId 2): the reserved bytes 8 to 23 are not all zero\n"},
      {"DataOffset not after the header",
       [](Bytes& b, auto& at) {
         Poke32(b, at[0] + 28, 77);
         // DataSize shrinks along with the moved DataOffset, so that 77 + 9 is still 86 and
         // NextOffset stays right. Otherwise a second rule would break.
         Poke32(b, at[0] + 32, 9);
       },
       {Rule::kDataOffset},
       "entry 0 at offset 36 (ResourceId 1): DataOffset is 77, expected 76 (header offset + "
       "HeaderSize)\n"},
      {"data past the end",
       [](Bytes& b, auto& at) { Poke32(b, at[2] + 32, 0xFFFFFFF0); },
       {Rule::kDataOutsideFile},
       "entry 2 at offset 160 (ResourceId 3): the data block (4294967280 bytes at 200) runs past "
       "the end of the file (206 bytes)\n"},
      {"BitsPerPixel",
       [](Bytes& b, auto& at) { Poke32(b, at[1] + 48, 24); },
       {Rule::kBitsPerPixel},
       "entry 1 at offset 88 (ResourceId 2): BitsPerPixel is 24, not 16 or 32\n"},
      {"DataSize not the pixel count",
       [](Bytes& b, auto& at) { Poke32(b, at[1] + 40, 4); },
       {Rule::kImageDataSize},
       "entry 1 at offset 88 (ResourceId 2): DataSize is 18, but 4 x 3 pixels of 2 bytes take "
       "24\n"},
      {"pixel count that wraps in 32 bits",
       [](Bytes& b, auto& at) {
         // 65536 x 65536 x 4 is 2^34, which is 0 in 32 bits, so the size has to be worked out in a
         // wider type for the message to come out right.
         Poke32(b, at[1] + 40, 0x10000);
         Poke32(b, at[1] + 44, 0x10000);
         Poke32(b, at[1] + 48, 32);
       },
       {Rule::kImageDataSize},
       "entry 1 at offset 88 (ResourceId 2): DataSize is 18, but 65536 x 65536 pixels of 4 bytes "
       "take more than 4294967295\n"},
      {"NextOffset off by one",
       [](Bytes& b, auto& at) { Poke32(b, at[0] + 36, 87); },
       {Rule::kNextOffset},
       "entry 0 at offset 36 (ResourceId 1): NextOffset is 87, expected 0 or 86 (DataOffset + "
       "DataSize)\n"},
      {"padding not zero",
       [](Bytes& b, auto&) { b[87] = 0xAA; },
       {Rule::kPaddingNotZero},
       "entry 0 at offset 36 (ResourceId 1): the padding after the data is not zero\n"},
      {"chain back to the first entry",
       [](Bytes& b, auto& at) { Poke32(b, at[1] + 36, 36); },
       {Rule::kNextOffset, Rule::kChainLoops},
       "entry 1 at offset 88 (ResourceId 2): NextOffset is 36, expected 0 or 158 (DataOffset + "
       "DataSize)\n"
       "entry 1 at offset 88 (ResourceId 2): NextOffset 36 does not lead past this header; the "
       "chain loops\n"},
      {"chain to itself",
       [](Bytes& b, auto& at) { Poke32(b, at[1] + 36, at[1]); },
       {Rule::kNextOffset, Rule::kChainLoops},
       "entry 1 at offset 88 (ResourceId 2): NextOffset is 88, expected 0 or 158 (DataOffset + "
       "DataSize)\n"
       "entry 1 at offset 88 (ResourceId 2): NextOffset 88 does not lead past this header; the "
       "chain loops\n"},
      {"NextOffset past the end",
       [](Bytes& b, auto& at) { Poke32(b, at[1] + 36, 5000); },
       {Rule::kNextOffset, Rule::kNextOutsideFile},
       "entry 1 at offset 88 (ResourceId 2): NextOffset is 5000, expected 0 or 158 (DataOffset + "
       "DataSize)\n"
       "entry 1 at offset 88 (ResourceId 2): NextOffset 5000 points past the end of the file (206 "
       "bytes)\n"},
      {"last entry not ending the chain",
       [](Bytes& b, auto& at) { Poke32(b, at[2] + 36, static_cast<uint32_t>(b.size())); },
       {Rule::kChainNotEnded},
       "entry 2 at offset 160 (ResourceId 3): NextOffset 206 reaches the end of the file; the last "
       "entry must have NextOffset 0\n"},
      {"bytes after the chain's end",
       [](Bytes& b, auto&) { b.resize(b.size() + 4, 0); },
       {Rule::kTrailingBytes},
       "entry 2 at offset 160 (ResourceId 3): the chain ends here, but 4 bytes follow the data\n"},
      {"chain ending early",
       [](Bytes& b, auto& at) { Poke32(b, at[0] + 36, 0); },
       {Rule::kTrailingBytes},
       "entry 0 at offset 36 (ResourceId 1): the chain ends here, but 120 bytes follow the data\n"},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Damage changes the bytes in place, so each case needs a sample of its own.
    auto sample = Sample();
    c.damage(sample.bytes, sample.offsets);
    const CollectedWalk walk = WalkBytes(sample.bytes);
    EXPECT_EQ(RulesOf(walk), c.rules) << AllText(walk);
    EXPECT_EQ(AllText(walk), c.text);
    // True only below the problem limit. Once the limit is hit, the list holds one more than the
    // summary counts.
    EXPECT_EQ(walk.summary.problems, walk.problems.size());
  }
}

// Padding aligns to the file, not to the first entry: the data ends at 38 + 40 + 3 = 81 and the
// next header goes to 84. That header is aligned, so only entry 0 is reported, and the walk
// follows the odd offset instead of giving up.
TEST(PackageWalk, UnalignedFirstEntryIsReportedAndStillRead) {
  const auto built = BuildPackage(
      {RawEntry(kBinaryType, 1, Sequence(3)), RawEntry(kBinaryType, 2, Sequence(4))}, 38);
  const CollectedWalk walk = WalkBytes(built.bytes);
  EXPECT_EQ(RulesOf(walk), (std::vector<Rule>{Rule::kFirstEntryOffset, Rule::kEntryAlignment}))
      << AllText(walk);
  EXPECT_EQ(AllText(walk),
            "package: FirstEntryOffset is 38, not 36\n"
            "entry 0 at offset 38: the header does not start at a multiple of 4\n");
  ASSERT_EQ(walk.entries.size(), 2u);
  EXPECT_EQ(walk.entries[1].offset, 84u);
}

// The image is damaged before the binary entry, yet the reports must come in chain order.
// NextOffset 87 still leads to the header at 88, so the second problem is reached.
TEST(PackageWalk, NamesTheRuleInPlainWords) {
  auto sample = Sample();
  Poke32(sample.bytes, sample.offsets[1] + 40, 4);
  Poke32(sample.bytes, sample.offsets[0] + 36, 87);
  const CollectedWalk walk = WalkBytes(sample.bytes);
  EXPECT_EQ(AllText(walk),
            "entry 0 at offset 36 (ResourceId 1): NextOffset is 87, expected 0 or 86 "
            "(DataOffset + DataSize)\n"
            "entry 1 at offset 88 (ResourceId 2): DataSize is 18, but 4 x 3 pixels of 2 bytes "
            "take 24\n");
}

TEST(PackageWalk, PixelCountThatWrapsIn64BitsIsNoMatch) {
  // 2^31 x 2^31 x 4 bytes is 2^64, which wraps to the DataSize 0 it claims.
  const auto built = BuildPackage({ImageEntry(7, 1u << 31, 1u << 31, 32, {})});
  const CollectedWalk walk = WalkBytes(built.bytes);
  EXPECT_EQ(AllText(walk),
            "entry 0 at offset 36 (ResourceId 7): DataSize is 0, but 2147483648 x 2147483648 "
            "pixels of 4 bytes take more than 4294967295\n");
  ASSERT_EQ(walk.entries.size(), 1u);
  // Taking the wrapped size as a match would let an empty data block pass for 2^62 pixels.
  EXPECT_FALSE(HasUsablePixels(walk.entries[0]));
}

TEST(PackageWalk, StopsListingAfterTheProblemLimit) {
  std::vector<TestEntry> entries;
  // Three times the limit leaves plenty of damaged entries unread when the walk gives up.
  for (uint32_t id = 0; id < 3 * kMaxProblems; ++id) {
    entries.push_back(RawEntry(kSoundType, id, Sequence(4)));
  }
  auto built = BuildPackage(entries);
  // Byte 8 is the first reserved one, so each entry breaks exactly one rule. The four data bytes
  // need no padding, which keeps other rules out of the count.
  for (const uint32_t offset : built.offsets) built.bytes[offset + 8] = 0xEE;
  const CollectedWalk walk = WalkBytes(built.bytes);
  // The extra item is the closing kTooManyProblems notice, which the summary does not count.
  ASSERT_EQ(walk.problems.size(), kMaxProblems + 1);
  EXPECT_EQ(walk.summary.problems, kMaxProblems);
  EXPECT_EQ(walk.problems.back().rule, Rule::kTooManyProblems);
  // Fewer entries than were built shows that the walk itself stopped, not just the listing.
  EXPECT_LT(walk.entries.size(), entries.size());
}

// Hostile headers: the walk ends, and nothing it reports lies outside the file.
TEST(PackageWalk, HostileChainsEndInsideTheFile) {
  struct Case {
    const char* name;
    std::function<void(Bytes&, const std::vector<uint32_t>&)> damage;
  };
  const std::vector<Case> cases = {
      {"every NextOffset 4 past its header",
       [](Bytes& b, auto& at) {
         // The target lies inside the entry's own header: it moves forward, but what is read there
         // is a jumble of header and data.
         for (const uint32_t offset : at) Poke32(b, offset + 36, offset + 4);
       }},
      {"every size the largest",
       [](Bytes& b, auto& at) {
         for (const uint32_t offset : at) {
           // Covers the longer image header for all three entries, so the raw ones lose some of
           // the bytes after their headers too. The size check matters for the sound at 160: its
           // last write is at 200 to 203, as the next would end at 208, past the 206 bytes.
           for (size_t field = 0; field < 52 && offset + field + 4 <= b.size(); field += 4) {
             Poke32(b, offset + field, 0xFFFFFFFF);
           }
         }
       }},
      {"FirstEntryOffset past the end", [](Bytes& b, auto&) { Poke32(b, 32, 0xFFFFFFFC); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto sample = Sample();
    c.damage(sample.bytes, sample.offsets);
    const CollectedWalk walk = WalkBytes(sample.bytes);
    EXPECT_FALSE(walk.problems.empty());
    for (const Entry& entry : walk.entries) {
      // Even a badly damaged entry is handed out only if a raw header fits in the file at its
      // offset.
      EXPECT_LE(entry.offset + package::kRawHeaderSize, sample.bytes.size());
      if (HasUsablePixels(entry)) {
        // The sum is taken in 64 bits because a 32-bit one could wrap and pass: 0xFFFFFFF0 + 200
        // would come to 184, below the file size of 206.
        EXPECT_LE(uint64_t{entry.header.DataOffset} + entry.header.DataSize, sample.bytes.size());
      }
    }
  }
}

}  // namespace
}  // namespace inspect
