// libmrf on packages made in code and by Packwright: what it refuses, where,
// and what it hands out, against packinspect's walk and extract; the board
// build under qemu gives the same lines as the host build.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "InspectTest.h"
#include "MrfAgreement.h"
#include "PackageBytes.h"
#include "Pixels.h"
#include "ProcessRunner.h"
#include "TestFolder.h"
#include "ImageWriters.h"
#include "mrf.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// Gives a repeatable pattern that differs from byte to byte, so shifted or swapped data shows.
// Values wrap at 256: Filled(4, 250) is 250, 1, 8, 15.
Bytes Filled(size_t size, uint8_t seed) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
  return bytes;
}

// Every kind of entry, with padding after the first and third.
BuiltPackage Sample() {
  // The headers land at 36, 88, 152 and 200, and the package is 256 bytes long. Entry 0 has its
  // data at 36 + 40 = 76, ending at 86, so two zero bytes lead to 88; entry 2 ends at 197 and
  // needs three. The images end on a multiple of 4 and need none.
  return BuildPackage({RawEntry(kBinaryType, 1, Filled(10, 1)),
                       ImageEntry(2, 3, 2, 16, Filled(12, 2)),
                       RawEntry(kSoundType, 3, Filled(5, 3)),
                       ImageEntry(4, 1, 1, 32, Filled(4, 4))});
}

// What is left of an open once its package is closed: the status, and the fault, which has a
// meaning only when the status is not MRF_OK.
struct Opened {
  int status;
  MrfFault fault;
};

// Opens and closes at once, for tests that only ask for the verdict.
Opened OpenBytes(const Bytes& bytes) {
  // Starts as a pointer that is not NULL, so the check below proves that a failed open sets it to
  // NULL itself. The close would otherwise be handed this made-up address.
  MrfPackage* package = reinterpret_cast<MrfPackage*>(1);
  Opened opened{};
  opened.status = Mrf_OpenMemoryFault(bytes.data(), bytes.size(), &package, &opened.fault);
  EXPECT_EQ(package == nullptr, opened.status != MRF_OK);
  Mrf_Close(package);
  return opened;
}

// One way to break Sample() and the fault it must give. Each case breaks the package in its own
// copy, so cases do not affect each other.
struct Damage {
  const char* name;
  // The offsets in at are those of the undamaged sample; a case that shortens the bytes does not
  // change them.
  void (*damage)(Bytes& bytes, const std::vector<uint32_t>& at);
  int code;
  MrfRule rule;
  int entry;  // the entry at fault; -1 for the package header
};

// The offsets poked are fields of the headers: in an entry, 0 is HeaderSize, 4 EntryType, 28
// DataOffset, 32 DataSize, 36 NextOffset, and for images 40 Width, 44 Height and 48 BitsPerPixel.
// A case expects the rule the check meets first, which need not be the only one broken: a
// NextOffset that loops back or points past the end is already refused as MRF_RULE_NEXT_OFFSET,
// before the loop and outside rules are reached.
const Damage kDamages[] = {
    {"short file", [](Bytes& b, auto&) { b.resize(35); }, MRF_ENOTPACKAGE,
     MRF_RULE_FILE_TOO_SHORT, -1},
    {"magic", [](Bytes& b, auto&) { b[2] = 'X'; }, MRF_ENOTPACKAGE, MRF_RULE_MAGIC, -1},
    {"constant", [](Bytes& b, auto&) { Poke32(b, 8, 2); }, MRF_EDAMAGED, MRF_RULE_CONSTANT, -1},
    {"package reserved", [](Bytes& b, auto&) { b[31] = 1; }, MRF_EDAMAGED,
     MRF_RULE_PACKAGE_RESERVED, -1},
    {"first entry offset", [](Bytes& b, auto&) { Poke32(b, 32, 40); }, MRF_EDAMAGED,
     MRF_RULE_FIRST_ENTRY, -1},
    {"entry type", [](Bytes& b, auto& at) { Poke32(b, at[2] + 4, 4); }, MRF_EDAMAGED,
     MRF_RULE_ENTRY_TYPE, 2},
    {"header size 44", [](Bytes& b, auto& at) { Poke32(b, at[0], 44); }, MRF_EDAMAGED,
     MRF_RULE_HEADER_SIZE, 0},
    {"image with the raw header size", [](Bytes& b, auto& at) { Poke32(b, at[1], 40); },
     MRF_EDAMAGED, MRF_RULE_HEADER_SIZE, 1},
    {"binary with the image header size", [](Bytes& b, auto& at) { Poke32(b, at[0], 52); },
     MRF_EDAMAGED, MRF_RULE_HEADER_SIZE, 0},
    {"entry reserved", [](Bytes& b, auto& at) { b[at[3] + 23] = 1; }, MRF_EDAMAGED,
     MRF_RULE_ENTRY_RESERVED, 3},
    {"data offset", [](Bytes& b, auto& at) { Poke32(b, at[1] + 28, at[1] + 56); }, MRF_EDAMAGED,
     MRF_RULE_DATA_OFFSET, 1},
    {"data block past the end", [](Bytes& b, auto& at) { Poke32(b, at[2] + 32, 1000); },
     MRF_EDAMAGED, MRF_RULE_DATA_OUTSIDE, 2},
    {"last data block past the end", [](Bytes& b, auto&) { b.resize(b.size() - 1); },
     MRF_EDAMAGED, MRF_RULE_DATA_OUTSIDE, 3},
    {"bits per pixel", [](Bytes& b, auto& at) { Poke32(b, at[1] + 48, 24); }, MRF_EDAMAGED,
     MRF_RULE_BITS_PER_PIXEL, 1},
    {"image data size", [](Bytes& b, auto& at) { Poke32(b, at[1] + 40, 4); }, MRF_EDAMAGED,
     MRF_RULE_IMAGE_DATA_SIZE, 1},
    {"pixels that wrap 32 bits", [](Bytes& b, auto& at) {
       Poke32(b, at[3] + 40, 0x40000000);
       Poke32(b, at[3] + 44, 4);
     }, MRF_EDAMAGED, MRF_RULE_IMAGE_DATA_SIZE, 3},
    {"padding not zero", [](Bytes& b, auto& at) { b[at[1] - 1] = 0xFF; }, MRF_EDAMAGED,
     MRF_RULE_PADDING, 0},
    {"a loop back to the first entry", [](Bytes& b, auto& at) { Poke32(b, at[1] + 36, 36); },
     MRF_EDAMAGED, MRF_RULE_NEXT_OFFSET, 1},
    {"a loop to itself", [](Bytes& b, auto& at) { Poke32(b, at[2] + 36, at[2]); }, MRF_EDAMAGED,
     MRF_RULE_NEXT_OFFSET, 2},
    {"next offset past the end", [](Bytes& b, auto& at) { Poke32(b, at[0] + 36, 0xFFFFFFF0); },
     MRF_EDAMAGED, MRF_RULE_NEXT_OFFSET, 0},
    {"chain not ended", [](Bytes& b, auto& at) { b.resize(at[3]); }, MRF_EDAMAGED,
     MRF_RULE_CHAIN_NOT_ENDED, 2},
    {"trailing bytes", [](Bytes& b, auto&) { b.push_back(0); }, MRF_EDAMAGED,
     MRF_RULE_TRAILING_BYTES, 3},
};

// Each case is judged twice: against the table's expected code, rule and offset, and against the
// walk. The table catches a mistake that both readers share; the walk catches a table that is
// wrong about the format.
TEST(MrfCheck, RefusesEachDamageAtTheHeaderAtFaultAsTheWalkDoes) {
  const BuiltPackage sample = Sample();
  // The undamaged sample has to pass first, or a refusal below would say nothing about the damage.
  ASSERT_EQ(mrftest::Disagreement(sample.bytes.data(), sample.bytes.size()), "");
  for (const Damage& d : kDamages) {
    SCOPED_TRACE(d.name);
    Bytes bytes = sample.bytes;
    d.damage(bytes, sample.offsets);
    const Opened opened = OpenBytes(bytes);
    EXPECT_EQ(opened.status, d.code) << Mrf_Error(opened.status);
    EXPECT_EQ(opened.fault.code, d.code);
    EXPECT_EQ(opened.fault.rule, d.rule) << Mrf_RuleText(opened.fault.rule);
    // Package header faults are reported at offset 0, entry faults at the entry's header: "padding
    // not zero" changes byte 87 but is reported at 36, since the padding belongs to the entry
    // before it.
    EXPECT_EQ(opened.fault.offset, d.entry < 0 ? 0u : sample.offsets[d.entry]);
    EXPECT_EQ(mrftest::Disagreement(bytes.data(), bytes.size()), "");
  }
}

// Cuts the 256-byte sample at every length from 0 to 255. Below 36 there is no package header, at
// 36 there is a valid package without entries, and every longer cut must be refused at an entry.
TEST(MrfCheck, RefusesEveryTruncationAtTheLastHeaderBeforeTheCut) {
  const BuiltPackage sample = Sample();
  for (size_t cut = 0; cut < sample.bytes.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const Bytes bytes(sample.bytes.begin(), sample.bytes.begin() + cut);
    const Opened opened = OpenBytes(bytes);
    EXPECT_EQ(mrftest::Disagreement(bytes.data(), bytes.size()), "");
    if (cut < 36) {
      EXPECT_EQ(opened.status, MRF_ENOTPACKAGE);
      EXPECT_EQ(opened.fault.rule, MRF_RULE_FILE_TOO_SHORT);
      continue;
    }
    if (cut == 36) {  // the header alone is the empty package
      EXPECT_EQ(opened.status, MRF_OK);
      continue;
    }
    EXPECT_EQ(opened.status, MRF_EDAMAGED);
    uint32_t last = 0;
    for (uint32_t at : sample.offsets) {
      // The comparison is strict because a cut exactly at a header leaves nothing of it. A cut at
      // 88 ends the file right after entry 0's padding, so entry 0 at 36 is at fault: its
      // NextOffset is not 0. A cut at 89 leaves one byte of entry 1, and the fault moves to 88.
      if (at < cut) last = at;
    }
    EXPECT_EQ(opened.fault.offset, last);
    // Which of the three applies depends on whether the cut falls in a header, in a data block, or
    // after the data.
    EXPECT_TRUE(opened.fault.rule == MRF_RULE_HEADER_OUTSIDE ||
                opened.fault.rule == MRF_RULE_DATA_OUTSIDE ||
                opened.fault.rule == MRF_RULE_CHAIN_NOT_ENDED)
        << Mrf_RuleText(opened.fault.rule);
  }
}

// Sets each of the 256 bytes to three values in turn, 768 packages in all. No expected result is
// written down: many changes, such as those to data or identifiers, leave a valid package, so the
// walk decides. A value equal to the byte already there simply repeats the undamaged sample.
TEST(MrfCheck, AgreesWithTheWalkOnEveryChangedByte) {
  const BuiltPackage sample = Sample();
  for (size_t at = 0; at < sample.bytes.size(); ++at) {
    for (uint8_t value : {uint8_t{0}, uint8_t{0x34}, uint8_t{0xFF}}) {
      Bytes bytes = sample.bytes;
      bytes[at] = value;
      // Stops at the first disagreement, naming the byte and the value, instead of reporting
      // hundreds that share a cause.
      ASSERT_EQ(mrftest::Disagreement(bytes.data(), bytes.size()), "")
          << "byte " << at << " = " << int{value};
    }
  }
}

TEST(MrfLookup, FindsTheFirstEntryOfAnIdentifierInPackageOrder) {
  // Identifiers out of order, and 7 three times.
  const BuiltPackage built = BuildPackage({RawEntry(kBinaryType, 9, Filled(1, 0)),
                                           RawEntry(kBinaryType, 7, Filled(2, 0)),
                                           RawEntry(kSoundType, 3, Filled(3, 0)),
                                           RawEntry(kBinaryType, 7, Filled(4, 0)),
                                           RawEntry(kBinaryType, 0xFFFFFFFF, Filled(5, 0)),
                                           RawEntry(kBinaryType, 7, Filled(6, 0))});
  MrfPackage* package = nullptr;
  ASSERT_EQ(Mrf_OpenMemory(built.bytes.data(), built.bytes.size(), &package), MRF_OK);
  ASSERT_EQ(Mrf_Count(package), 6u);
  // The data sizes run from 1 to 6 and are all different, so the size tells which entry was found:
  // identifier 7 has sizes 2, 4 and 6, and only 2 is the first.
  const std::map<uint32_t, uint32_t> sizeOfFirst = {{9, 1}, {7, 2}, {3, 3}, {0xFFFFFFFF, 5}};
  for (const auto& [id, size] : sizeOfFirst) {
    MrfEntry entry;
    ASSERT_EQ(Mrf_Find(package, id, &entry), MRF_OK) << id;
    EXPECT_EQ(entry.id, id);
    EXPECT_EQ(entry.size, size) << id;
  }
  MrfEntry entry;
  // These lie below, between and just beside the identifiers present, where a search that stops
  // one place off would give a wrong hit. 0xFFFFFFFE sits next to the largest identifier there is.
  for (uint32_t absent : {0u, 4u, 8u, 10u, 0xFFFFFFFEu}) {
    EXPECT_EQ(Mrf_Find(package, absent, &entry), MRF_ENOENTRY) << absent;
  }
  EXPECT_EQ(Mrf_Entry(package, 5, &entry), MRF_OK);
  EXPECT_EQ(entry.offset, built.offsets[5]);
  // A raw entry's header takes 40 bytes. Comparing addresses shows that the data is handed out in
  // place.
  EXPECT_EQ(entry.data, built.bytes.data() + built.offsets[5] + 40);
  EXPECT_EQ(Mrf_Entry(package, 6, &entry), MRF_ERANGE);
  EXPECT_EQ(Mrf_Entry(package, 0, nullptr), MRF_EINVAL);
  EXPECT_EQ(Mrf_Find(nullptr, 7, &entry), MRF_EINVAL);

  // Readers of one package on several threads see the same entries.
  std::atomic<int> wrong{0};
  // The readers share the package without a lock, which holds because nothing changes it after the
  // open. Each keeps its own MrfEntry, and the failure counter is atomic because all four may
  // raise it.
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      for (int round = 0; round < 2000; ++round) {
        MrfEntry e;
        if (Mrf_Find(package, 7, &e) != MRF_OK || e.size != 2) ++wrong;
        // round % 6 goes through all the indices, so this must succeed every time.
        if (Mrf_Entry(package, static_cast<uint32_t>(round % 6), &e) != MRF_OK) ++wrong;
      }
    });
  }
  // All readers must be done before the package is closed, since closing frees the index they use.
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(wrong, 0);
  Mrf_Close(package);
}

// Opening reads headers and padding only: the pages that hold nothing but
// data are made unreadable, and opening and looking up still work.
TEST(MrfOpen, ReadsNoDataBlock) {
  // Taken from the system because mprotect works on whole pages, whose size is not the same
  // everywhere.
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  std::vector<TestEntry> entries;
  for (uint32_t i = 0; i < 6; ++i) {
    // The sizes are chosen so that each data block holds whole pages wherever it starts. With
    // pages of 4096 bytes, the raw entries have about 3 pages of data and the images 64 x 192 x 2
    // = 24576 bytes, which is 6. Identifiers fall as positions rise, so the order by identifier is
    // the reverse of the package order.
    entries.push_back(i % 2 == 0 ? RawEntry(kBinaryType, 50 - i, Filled(3 * page + i, 0))
                                 : ImageEntry(50 - i, 64, 3 * page / 64, 16,
                                              Filled(64 * (3 * page / 64) * 2, 0)));
  }
  const BuiltPackage built = BuildPackage(entries);
  // Rounded up to whole pages: 4097 bytes with pages of 4096 give 8192.
  const size_t length = (built.bytes.size() + page - 1) / page * page;
  // The package is copied into a mapping of its own, because taking access away from pages of the
  // heap would also hit unrelated data.
  void* mapped = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  auto* bytes = static_cast<uint8_t*>(mapped);
  std::copy(built.bytes.begin(), built.bytes.end(), bytes);
  size_t hidden = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    const size_t header = i % 2 == 0 ? 40 : 52;
    const size_t data = built.offsets[i] + header;
    const size_t size = entries[i].data.size();
    // The start is rounded up and the end down, so only pages entirely inside the data are hidden;
    // pages shared with a header or padding stay readable. With 4096-byte pages, entry 0's data
    // runs from 76 to 12364, and the bytes from 4096 to 12288 are hidden.
    const size_t first = (data + page - 1) / page * page;
    const size_t end = (data + size) / page * page;
    if (end > first) {
      ASSERT_EQ(mprotect(bytes + first, end - first, PROT_NONE), 0);
      hidden += end - first;
    }
  }
  // Guards against an empty test: had no page been hidden, the open below would succeed whatever
  // it reads.
  EXPECT_GE(hidden, 6 * page);
  MrfPackage* package = nullptr;
  // Gets the package's own size, not the rounded length; the zeros that fill the last page would
  // count as trailing bytes. A read of a hidden page ends the test program with a signal instead
  // of a failed check.
  EXPECT_EQ(Mrf_OpenMemory(bytes, built.bytes.size(), &package), MRF_OK);
  MrfEntry entry;
  for (uint32_t i = 0; i < 6; ++i) {
    ASSERT_EQ(Mrf_Find(package, 50 - i, &entry), MRF_OK);
    EXPECT_EQ(entry.offset, built.offsets[i]);
    // Only the size is compared, since touching the data itself would fault.
    EXPECT_EQ(entry.size, entries[i].data.size());
  }
  Mrf_Close(package);
  munmap(mapped, length);
}

// Covers the ends of the input range: no entries, no file, a folder, no bytes and missing
// pointers. One package variable serves all the opens, and only those that succeed are followed by
// a close.
TEST(MrfOpen, EmptyPackageAndFilesThatCannotBeRead) {
  TestFolder folder;
  MrfPackage* package = nullptr;
  MrfFault fault;
  const fs::path empty = folder.Write("empty.pkg", kPackageHeader);
  ASSERT_EQ(Mrf_Open(empty.c_str(), &package), MRF_OK);
  EXPECT_EQ(Mrf_Count(package), 0u);
  MrfEntry entry;
  EXPECT_EQ(Mrf_Find(package, 0, &entry), MRF_ENOENTRY);
  EXPECT_EQ(Mrf_Entry(package, 0, &entry), MRF_ERANGE);
  Mrf_Close(package);

  EXPECT_EQ(Mrf_OpenFault((folder.Path() / "missing.pkg").c_str(), &package, &fault), MRF_EOPEN);
  EXPECT_EQ(fault.os_error, ENOENT);
  EXPECT_EQ(package, nullptr);
  EXPECT_EQ(Mrf_OpenFault(folder.Path().c_str(), &package, &fault), MRF_EOPEN);
  EXPECT_EQ(fault.os_error, EISDIR);
  const fs::path zero = folder.Write("zero.pkg", "");
  EXPECT_EQ(Mrf_OpenFault(zero.c_str(), &package, &fault), MRF_ENOTPACKAGE);
  EXPECT_EQ(fault.rule, MRF_RULE_FILE_TOO_SHORT);
  // One byte after the package header promises an entry whose header is not there, so this is a
  // damaged package, not an empty one.
  const fs::path damaged = folder.Write("damaged.pkg", kPackageHeader + "x");
  EXPECT_EQ(Mrf_Open(damaged.c_str(), &package), MRF_EDAMAGED);
  EXPECT_EQ(Mrf_Open(nullptr, &package), MRF_EINVAL);
  // NULL with size 0 counts as an empty input, the same pair that mapping an empty file gives.
  // NULL with any bytes claimed is a wrong argument.
  EXPECT_EQ(Mrf_OpenMemory(nullptr, 0, &package), MRF_ENOTPACKAGE);
  EXPECT_EQ(Mrf_OpenMemory(nullptr, 36, &package), MRF_EINVAL);
  EXPECT_EQ(Mrf_OpenMemory(kPackageHeader.data(), 36, nullptr), MRF_EINVAL);
  Mrf_Close(nullptr);
  EXPECT_EQ(Mrf_Count(nullptr), 0u);
  // 1 is no status code, so its text is the one for unknown codes; each code from 0 down to
  // MRF_EINVAL must have a text other than that.
  for (int code = 0; code >= MRF_EINVAL; --code) {
    EXPECT_STRNE(Mrf_Error(code), Mrf_Error(1)) << code;
  }
}

// --- Packages made by Packwright --------------------------------------------

ProcessResult Exec(const std::vector<std::string>& command, const fs::path& folder) {
  return RunProcess(command, folder);
}

struct Script {
  const char* name;
  std::string text;
};

// Writes the files the scripts name.
void WriteResources(const TestFolder& folder) {
  std::vector<uint8_t> rgba;
  // Makes 15 pixels of four bytes each that all differ. No channel wraps: the last pixel, i = 14,
  // is 238, 129, 70, 239. Alpha changes too, so a lost or swapped channel shows up.
  for (uint32_t i = 0; i < 5 * 3; ++i) {
    rgba.insert(rgba.end(), {uint8_t(i * 17), uint8_t(255 - i * 9), uint8_t(i * 5), uint8_t(i * 16 + 15)});
  }
  std::vector<uint8_t> png;
  std::vector<uint8_t> bmp;
  // A failed assertion leaves only this function, not the test that called it; the files after it
  // would then be missing.
  ASSERT_TRUE(fixtures::WritePng(5, 3, rgba.data(), &png));
  ASSERT_TRUE(fixtures::WriteBmp(5, 3, rgba.data(), &bmp));
  folder.Write("pic.png", png);
  folder.Write("pic.bmp", bmp);
  folder.Write("broken.png", std::string("not an image"));
  folder.Write("ten.bin", Filled(10, 9));
  folder.Write("empty.bin", std::string());
  folder.Write("chime.wav", Filled(45, 3));
}

// The first five characters of a name become the file name of its script and package, so they must
// differ: "every", "dupli", "empty" and "zero-". The board test takes the duplicates script by its
// position, so the order matters as well.
const Script kScripts[] = {
    {"every kind", "1 BIN ten.bin\n2 BITMAP pic.bmp\n3 BITMAPRGB565 pic.png\n4 PNG pic.png\n"
                   "5 BITMAPARGB8888 pic.bmp\n6 WAV chime.wav\n"},
    {"duplicates", "7 BIN ten.bin\n7 WAV chime.wav\n3 PNG pic.png\n7 BITMAP pic.png\n"
                   "3 BIN empty.bin\n"},
    {"empty", "; nothing but a comment\n"},
    {"zero-sized image", "1 PNG broken.png\n2 BITMAP broken.png\n3 BIN ten.bin\n"},
};

// Checks every entry libmrf gives against the file packinspect extract wrote.
void ExpectLikeExtract(const fs::path& package, const TestFolder& folder) {
  // Each package gets an output folder of its own, so files of an earlier one cannot stand in for
  // missing ones.
  const fs::path out = folder.Path() / ("extract-" + package.filename().string());
  const ProcessResult extracted = inspect::test::RunPackinspect(
      {"extract", "-o", out.string(), package.string()}, folder.Path());
  ASSERT_EQ(extracted.status, 0) << extracted.err;
  const ProcessResult verified =
      inspect::test::RunPackinspect({"verify", package.string()}, folder.Path());
  ASSERT_EQ(verified.status, 0) << verified.out;

  MrfPackage* opened = nullptr;
  ASSERT_EQ(Mrf_Open(package.c_str(), &opened), MRF_OK);
  // Counts how often each identifier has come up so far, which decides the name of the extracted
  // file.
  std::map<uint32_t, int> seen;
  for (uint32_t i = 0; i < Mrf_Count(opened); ++i) {
    MrfEntry e;
    ASSERT_EQ(Mrf_Entry(opened, i, &e), MRF_OK);
    SCOPED_TRACE("entry " + std::to_string(i) + ", id " + std::to_string(e.id));
    std::string name = std::to_string(e.id);
    // The first entry of an identifier is named by it alone, later ones also by their index. The
    // duplicates script gives 7, 7-1, 3, 7-3 and 3-4.
    if (seen[e.id]++ > 0) name += "-" + std::to_string(i);
    MrfEntry first;
    ASSERT_EQ(Mrf_Find(opened, e.id, &first), MRF_OK);
    // Only the first entry with an identifier can be what Mrf_Find returns; for later ones the
    // lookup just has to succeed.
    if (seen[e.id] == 1) {
      EXPECT_EQ(first.offset, e.offset);
    }
    if (e.type != MRF_IMAGE) {
      EXPECT_EQ(e.width + e.height + e.bits_per_pixel, 0u);
      const fs::path file = out / (name + (e.type == MRF_BINARY ? ".bin" : ".wav"));
      const std::vector<uint8_t> expected = folder.ReadBytes(file);
      EXPECT_EQ(std::vector<uint8_t>(e.data, e.data + e.size), expected);
      continue;
    }
    // An image without pixels has no data, and extract writes no picture for it, so there is
    // nothing to compare.
    if (e.width == 0 || e.height == 0) {
      EXPECT_EQ(e.size, 0u);
      EXPECT_FALSE(fs::exists(out / (name + ".png")));
      continue;
    }
    const package::PixelFormat* format = package::FindPixelFormat(e.bits_per_pixel);
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(e.size, e.width * e.height * format->bytesPerPixel);
    // The two sides come by different ways: here the bytes libmrf hands out are decoded, while the
    // PNG was written by extract from its own reading of the package.
    const inspect::Picture picture =
        inspect::DecodePixels(*format, e.width, e.height, std::span(e.data, e.size));
    const inspect::test::LoadedPng png = inspect::test::LoadPng(out / (name + ".png"));
    EXPECT_EQ(png.width, static_cast<int>(e.width));
    EXPECT_EQ(png.height, static_cast<int>(e.height));
    EXPECT_EQ(png.channels, picture.channels);
    EXPECT_EQ(png.pixels, picture.pixels);
  }
  Mrf_Close(opened);
}

TEST(MrfPackwright, EveryEntryIsWhatExtractWrites) {
  TestFolder folder;
  WriteResources(folder);
  std::set<uint32_t> kinds;
  for (const Script& script : kScripts) {
    SCOPED_TRACE(script.name);
    // "zero-sized image" becomes zero-.rc and zero-.pkg, the names opened again further down.
    const std::string base = std::string(script.name).substr(0, 5);
    folder.Write(base + ".rc", script.text);
    const ProcessResult packed = Exec({PACKWRIGHT_BINARY, base + ".rc", base + ".pkg"}, folder.Path());
    ASSERT_EQ(packed.status, 0) << packed.out << packed.err;
    ExpectLikeExtract(folder.Path() / (base + ".pkg"), folder);
  }
  // The example is packed from its own folder, where its script is found by a relative name; the
  // output path is in the test's folder, so the examples stay unchanged.
  const fs::path example = folder.Path() / "example.pkg";
  const ProcessResult packed = Exec({PACKWRIGHT_BINARY, "example.rc", example.string()}, EXAMPLES_DIR);
  ASSERT_EQ(packed.status, 0) << packed.out << packed.err;
  ExpectLikeExtract(example, folder);

  // The kinds the scripts make, as libmrf sees them.
  MrfPackage* every = nullptr;
  ASSERT_EQ(Mrf_Open((folder.Path() / "every.pkg").c_str(), &every), MRF_OK);
  std::vector<std::string> seen;
  for (uint32_t i = 0; i < Mrf_Count(every); ++i) {
    MrfEntry e;
    Mrf_Entry(every, i, &e);
    seen.push_back(std::to_string(e.type) + "/" + std::to_string(e.bits_per_pixel));
  }
  Mrf_Close(every);
  // Type and bits per pixel, in script order. BITMAP without a format gives 16 bits like
  // BITMAPRGB565, PNG gives 32 like BITMAPARGB8888, and raw entries report 0.
  EXPECT_EQ(seen, (std::vector<std::string>{"2/0", "1/16", "1/16", "1/32", "1/32", "3/0"}));

  // The script of nothing packs no entry; images that do not decode are
  // entries without pixels.
  MrfPackage* opened = nullptr;
  ASSERT_EQ(Mrf_Open((folder.Path() / "empty.pkg").c_str(), &opened), MRF_OK);
  EXPECT_EQ(Mrf_Count(opened), 0u);
  Mrf_Close(opened);
  ASSERT_EQ(Mrf_Open((folder.Path() / "zero-.pkg").c_str(), &opened), MRF_OK);
  ASSERT_EQ(Mrf_Count(opened), 3u);
  // Only the first two come from broken.png; the third is an ordinary binary entry.
  for (uint32_t i = 0; i < 2; ++i) {
    MrfEntry e;
    Mrf_Entry(opened, i, &e);
    EXPECT_EQ(e.type, static_cast<uint32_t>(MRF_IMAGE));
    EXPECT_EQ(e.width + e.height + e.size, 0u);
    // The pixel format follows the script's keyword even without pixels: entry 0 is PNG with 32
    // bits, entry 1 BITMAP with 16.
    EXPECT_EQ(e.bits_per_pixel, i == 0 ? 32u : 16u);
  }
  Mrf_Close(opened);
}

// --- mrfprobe and the board build ------------------------------------------

std::vector<std::string> Board(const std::string& program, std::vector<std::string> args) {
  std::vector<std::string> command = {"qemu-arm", "-L", "/usr/arm-linux-gnueabihf",
                                      std::string(BOARD_ARM_DIR) + "/" + program};
  command.insert(command.end(), args.begin(), args.end());
  return command;
}

fs::path PackExample(const TestFolder& folder) {
  const fs::path example = folder.Path() / "example.pkg";
  const ProcessResult packed = Exec({PACKWRIGHT_BINARY, "example.rc", example.string()}, EXAMPLES_DIR);
  // Does not stop the test, because gtest's fatal assertions cannot be used in a function that
  // returns a value.
  EXPECT_EQ(packed.status, 0) << packed.out << packed.err;
  return example;
}

// One run of mrfprobe: standard output must match in full, standard error must contain err, and an
// empty err means that nothing may be written there.
struct ProbeCase {
  const char* name;
  std::vector<std::string> args;  // after the package
  int status;
  std::string out;
  std::string err;  // a part of standard error
};

// The offsets follow from the layout: 36 + 40 + 10 = 86, padded to 88; 88 + 52 + 12 = 152; 152 +
// 40 + 1 = 193, padded to 196. The "missing" case shows that entries found before the failure are
// still printed, though the status is 1.
std::vector<ProbeCase> ProbeCases(const std::string& pkg) {
  return {
      {"list", {}, 0,
       "entry 0 at offset 36: id 1, binary, 10 bytes\n"
       "entry 1 at offset 88: id 2, image 3 x 2 RGB565, 12 bytes\n"
       "entry 2 at offset 152: id 2, sound, 1 byte\n"
       "entry 3 at offset 196: id 9, image 1 x 1 ARGB8888, 4 bytes\n" + pkg + ": 4 entries\n",
       ""},
      {"named", {"9", "0x2"}, 0,
       "id 9 at offset 196: image 1 x 1 ARGB8888, 4 bytes\n"
       "id 2 at offset 88: image 3 x 2 RGB565, 12 bytes\n", ""},
      {"missing", {"2", "5"}, 1, "id 2 at offset 88: image 3 x 2 RGB565, 12 bytes\n",
       "mrfprobe: " + pkg + ": no entry has identifier 5\n"},
      {"not an identifier", {"-1"}, 2, "", "'-1' is not an identifier"},
      {"too large", {"4294967296"}, 2, "", "'4294967296' is not an identifier"},
  };
}

// Identifier 2 is used twice, by an image and then by a sound, so a lookup of 2 must print the
// image, while the full list shows both.
BuiltPackage ProbeSample() {
  return BuildPackage({RawEntry(kBinaryType, 1, Filled(10, 1)),
                       ImageEntry(2, 3, 2, 16, Filled(12, 2)),
                       RawEntry(kSoundType, 2, Filled(1, 3)),
                       ImageEntry(9, 1, 1, 32, Filled(4, 4))});
}

// Runs the same cases on the host's mrfprobe or, with board set, on the ARM one under qemu, so
// both are held to the same text and exit status.
void RunProbeCases(bool board) {
  TestFolder folder;
  folder.Write("p.pkg", ProbeSample().bytes);
  Bytes damaged = ProbeSample().bytes;
  // Entry 0's data ends at 86, so this is the first of its two padding bytes; the message below
  // names the entry's header at 36, not this byte.
  damaged[86] = 1;
  folder.Write("damaged.pkg", damaged);
  auto probe = [board](std::vector<std::string> args) {
    if (board) return Board("bin/mrfprobe", args);
    args.insert(args.begin(), MRFPROBE_BINARY);
    return args;
  };
  for (const ProbeCase& c : ProbeCases("p.pkg")) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"p.pkg"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProcessResult result = Exec(probe(args), folder.Path());
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.out);
    EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
    // Searching for an empty text always succeeds, so silence on standard error needs this check
    // of its own.
    if (c.err.empty()) {
      EXPECT_EQ(result.err, "");
    }
  }
  ProcessResult result = Exec(probe({"damaged.pkg"}), folder.Path());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "mrfprobe: damaged.pkg: the package is damaged: at offset 36: "
                        "the padding after the data is not zero\n");
  result = Exec(probe({"nothing.pkg"}), folder.Path());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "mrfprobe: nothing.pkg: the file cannot be opened or mapped: "
                        "No such file or directory\n");
  // Without arguments the probe must print its usage and return 2, which sets a wrong call apart
  // from a package that cannot be read.
  result = Exec(probe({}), folder.Path());
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "usage: mrfprobe PACKAGE [ID...]\n");
}

TEST(MrfProbe, ListsNamesAndRefuses) { RunProbeCases(false); }
TEST(MrfProbe, ListsNamesAndRefusesQemu) { RunProbeCases(true); }

// The board build's lines for packages, their truncations and changed bytes
// are the host build's.
TEST(MrfBoard, SameJudgementAsTheHostBuildQemu) {
  TestFolder folder;
  WriteResources(folder);
  std::vector<fs::path> packages = {PackExample(folder), folder.Write("sample.pkg", Sample().bytes)};
  // Takes the duplicates script, so that lookups with repeated identifiers are compared on the
  // board as well.
  folder.Write("dup.rc", kScripts[1].text);
  ASSERT_EQ(Exec({PACKWRIGHT_BINARY, "dup.rc", "dup.pkg"}, folder.Path()).status, 0);
  packages.push_back(folder.Path() / "dup.pkg");
  for (const fs::path& package : packages) {
    SCOPED_TRACE(package.filename().string());
    const ProcessResult host = Exec({MRF_WALK_BINARY, package.string()}, folder.Path());
    const ProcessResult board = Exec(Board("testbin/mrf_walk", {package.string()}), folder.Path());
    ASSERT_EQ(host.status, 0) << host.err;
    ASSERT_EQ(board.status, 0) << board.err;
    // Equal outputs prove little if both are empty or both report a refusal, so the host's must
    // first show a successful open and an entry at offset 36.
    EXPECT_NE(host.out.find("open: 0 0 0\nentry 0: offset 36"), std::string::npos) << host.out;
    // Compares the whole text, so any line that depends on the processor's word size or pointer
    // width would show as a difference.
    EXPECT_EQ(board.out, host.out);
  }
}

}  // namespace
