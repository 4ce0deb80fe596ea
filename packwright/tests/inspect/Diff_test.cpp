// packinspect diff run as a program: what it reports between two packages,
// its exit statuses and the sheet of changed images.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "InspectTest.h"
#include "PackageBytes.h"
#include "PackageWalk.h"
#include "ProcessRunner.h"
#include "Sheet.h"
#include "TestFolder.h"

namespace inspect {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using Entries = std::vector<TestEntry>;

// `count` RGB565 pixels of one colour word.
Bytes Rgb565(size_t count, uint16_t word) {
  Bytes bytes;
  for (size_t i = 0; i < count; ++i) {
    // Low byte first, so the word 0xF800 is stored as 00 F8. The expected colours and byte offsets
    // in the tests below count on this order.
    bytes.push_back(static_cast<uint8_t>(word));
    bytes.push_back(static_cast<uint8_t>(word >> 8));
  }
  return bytes;
}

// `count` ARGB8888 pixels of one colour 0xAARRGGBB, stored blue first.
Bytes Argb(size_t count, uint32_t argb) {
  Bytes bytes;
  for (size_t i = 0; i < count; ++i) {
    // Shifting by 0, 8, 16 and 24 writes blue, green, red, then alpha: 0x80112233 becomes 33 22 11
    // 80. Alpha is therefore byte 3 of a pixel.
    for (int shift = 0; shift < 32; shift += 8)
      bytes.push_back(static_cast<uint8_t>(argb >> shift));
  }
  return bytes;
}

// Gives a copy of `bytes` with the value at each listed offset replaced. The buffer is taken by
// value, so a test can derive several variants from one original. at() throws on an offset past
// the end, so a wrong number in a case fails the test instead of writing outside the buffer.
Bytes With(Bytes bytes, std::vector<std::pair<size_t, uint8_t>> changes) {
  for (const auto& [at, value] : changes) bytes.at(at) = value;
  return bytes;
}

// Its length is part of the expected texts ("binary 3 bytes", "DataSize":3), so a change here
// means changing those too.
const Bytes kThree = {1, 2, 3};

// One entry of each kind and pixel format, and an image of no pixels. The pixel count handed to
// the helpers must equal width times height: 6 for 3x2, 4 for 2x2. The three-byte binary entry has
// to stay first, because TroubleExitsTwoAndPrintsNoDiff damages a fixed offset just behind it.
Entries Sample() {
  return {RawEntry(kBinaryType, 1, kThree), ImageEntry(2, 3, 2, 16, Rgb565(6, 0xF800)),
          ImageEntry(3, 2, 2, 32, Argb(4, 0x80112233)), RawEntry(kSoundType, 4, {9, 9}),
          ImageEntry(5, 0, 0, 16, {})};
}

// Runs packinspect inside a folder of the test's own. googletest builds a new fixture for each
// test, so files do not carry over between tests, but they do between the cases of a loop within
// one test.
class DiffTool : public ::testing::Test {
 protected:
  void Write(const std::string& name, const Entries& entries) {
    dir_.Write(name, BuildPackage(entries).bytes);
  }

  // The program runs in dir_, so tests pass bare file names, and the same bare names come back in
  // its messages and JSON.
  ProcessResult Inspect(const std::vector<std::string>& args) {
    return test::RunPackinspect(args, dir_.Path());
  }

  // Uses the same two names on each call, so a loop of cases replaces the packages of the case
  // before.
  ProcessResult Diff(const Entries& before, const Entries& after) {
    Write("old.pkg", before);
    Write("new.pkg", after);
    return Inspect({"diff", "old.pkg", "new.pkg"});
  }

  TestFolder dir_;
};

TEST_F(DiffTool, EqualPackagesExitZeroAndPrintNothing) {
  Write("a.pkg", Sample());
  // The same entries in another order lie at other offsets.
  Entries reordered = Sample();
  // Matching goes by ResourceId, not by position, so a full reversal must still count as equal.
  // The ASSERT_NE below makes sure the two files really differ in their bytes; otherwise the pair
  // would prove nothing.
  std::reverse(reordered.begin(), reordered.end());
  Write("reordered.pkg", reordered);
  ASSERT_NE(dir_.ReadBytes("a.pkg"), dir_.ReadBytes("reordered.pkg"));
  // The two entries with id 6 keep their order while image 7 moves from between them to the front.
  // Entries sharing an id are paired by their turn, so {1} still meets {1} and {2} meets {2}.
  Write("twins.pkg", {RawEntry(kBinaryType, 6, {1}), ImageEntry(7, 1, 1, 16, Rgb565(1, 5)),
                      RawEntry(kBinaryType, 6, {2})});
  Write("twins-moved.pkg", {ImageEntry(7, 1, 1, 16, Rgb565(1, 5)), RawEntry(kBinaryType, 6, {1}),
                            RawEntry(kBinaryType, 6, {2})});
  // A package with no entries is the header alone, and it is a valid input on both sides.
  dir_.Write("empty.pkg", kPackageHeader);
  dir_.Write("empty2.pkg", kPackageHeader);

  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"a.pkg", "a.pkg"},
      {"a.pkg", "reordered.pkg"},
      {"twins.pkg", "twins-moved.pkg"},
      {"empty.pkg", "empty2.pkg"},
  };
  for (const auto& [before, after] : pairs) {
    SCOPED_TRACE(before + " " + after);
    ProcessResult result = Inspect({"diff", before, after});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    // Unlike the text form, JSON prints an object for equal packages too, with an empty list of
    // differences.
    result = Inspect({"diff", "--json", before, after});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "{\"old\":\"" + before + "\",\"new\":\"" + after +
                              "\",\"equal\":true,\"differences\":[]}\n");
  }
}

TEST_F(DiffTool, ReportsEachKindOfChange) {
  // 12 pixels for a 4x3 image, 24 bytes in all, so offset 23 is the high byte of the last pixel.
  const Bytes blank = Rgb565(12, 0);
  // 200 x 100 ARGB8888 pixels take 80000 bytes, more than one piece of reading.
  const Bytes wide = Argb(20000, 0xFF000000);
  // Longer than the 65536 bytes of one piece of reading. The case changes offsets 66000 and 69999,
  // both in the second piece, and expects the lower one, counted from the start of the data and
  // not of the piece.
  const Bytes long_(70000, 0x55);
  struct Case {
    const char* what;
    TestEntry before;
    TestEntry after;
    std::string line;
  };
  // A change of kind, size or format is reported as old -> new without comparing contents, even
  // where the bytes are the same. With the description unchanged, raw data gives the first
  // differing offset, and images give a pixel count and an inclusive box. Pixel = offset / bytes
  // per pixel, then x = pixel % width and y = pixel / width: offset 15 in the 2x2 ARGB8888 image
  // is pixel 3, at (1, 1), and its alpha byte.
  const std::vector<Case> cases = {
      {"raw grows", RawEntry(kBinaryType, 1, kThree), RawEntry(kBinaryType, 1, {1, 2, 3, 4}),
       "changed  ResourceId 1: binary 3 bytes -> binary 4 bytes\n"},
      {"raw bytes", RawEntry(kBinaryType, 1, kThree), RawEntry(kBinaryType, 1, {1, 9, 3}),
       "changed  ResourceId 1: binary 3 bytes, the bytes differ from byte 1\n"},
      {"sound byte", RawEntry(kSoundType, 1, {7}), RawEntry(kSoundType, 1, {8}),
       "changed  ResourceId 1: sound 1 byte, the bytes differ from byte 0\n"},
      {"raw past the first piece", RawEntry(kBinaryType, 1, long_),
       RawEntry(kBinaryType, 1, With(long_, {{66000, 0}, {69999, 0}})),
       "changed  ResourceId 1: binary 70000 bytes, the bytes differ from byte 66000\n"},
      {"binary to sound, same bytes", RawEntry(kBinaryType, 1, kThree),
       RawEntry(kSoundType, 1, kThree), "changed  ResourceId 1: binary 3 bytes -> sound 3 bytes\n"},
      {"image to raw, same bytes", ImageEntry(1, 2, 1, 16, Rgb565(2, 0)),
       RawEntry(kBinaryType, 1, Rgb565(2, 0)),
       "changed  ResourceId 1: image 2x1 RGB565 -> binary 4 bytes\n"},
      {"raw to image", RawEntry(kSoundType, 1, kThree), ImageEntry(1, 1, 1, 16, Rgb565(1, 0)),
       "changed  ResourceId 1: sound 3 bytes -> image 1x1 RGB565\n"},
      {"image size, same bytes", ImageEntry(1, 2, 1, 16, Rgb565(2, 0)),
       ImageEntry(1, 1, 2, 16, Rgb565(2, 0)),
       "changed  ResourceId 1: image 2x1 RGB565 -> image 1x2 RGB565\n"},
      {"pixel format", ImageEntry(1, 2, 1, 16, Rgb565(2, 0)), ImageEntry(1, 2, 1, 32, Argb(2, 0)),
       "changed  ResourceId 1: image 2x1 RGB565 -> image 2x1 ARGB8888\n"},
      // Both bytes of pixel (1, 0), one byte of pixel (3, 2).
      {"pixels in a box", ImageEntry(1, 4, 3, 16, blank),
       ImageEntry(1, 4, 3, 16, With(blank, {{2, 1}, {3, 1}, {23, 0x80}})),
       "changed  ResourceId 1: image 4x3 RGB565, 2 of 12 pixels differ within x 1-3, y 0-2\n"},
      {"alpha alone", ImageEntry(1, 2, 2, 32, Argb(4, 0xFF102030)),
       ImageEntry(1, 2, 2, 32, With(Argb(4, 0xFF102030), {{15, 0x7F}})),
       "changed  ResourceId 1: image 2x2 ARGB8888, 1 of 4 pixels differs within x 1-1, y 1-1\n"},
      // Pixel 16384, the first of the second piece, is (184, 81); 16383 is (183, 81).
      {"pixels across pieces", ImageEntry(1, 200, 100, 32, wide),
       ImageEntry(1, 200, 100, 32, With(wide, {{65535, 0}, {65536, 1}})),
       "changed  ResourceId 1: image 200x100 ARGB8888, 2 of 20000 pixels differ within x "
       "183-184, y 81-81\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Entry 9 is the same on both sides and comes first. As the output must be exactly c.line,
    // this also shows that an equal entry prints nothing and that the comparison goes on past it.
    const ProcessResult result = Diff({RawEntry(kBinaryType, 9, kThree), c.before},
                                      {RawEntry(kBinaryType, 9, kThree), c.after});
    // Status 1 means that differences were found; it is not an error, so standard error stays
    // empty.
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(result.out, c.line);
    EXPECT_EQ(result.err, "");
  }
}

TEST_F(DiffTool, ListsDifferencesInPackageOrder) {
  // Removed entries are shown where they stood in the old package, the rest
  // in the order of the new one; entry 1 only moved.
  const ProcessResult result =
      Diff({RawEntry(kBinaryType, 1, kThree), ImageEntry(2, 1, 1, 16, Rgb565(1, 0)),
            RawEntry(kSoundType, 3, kThree), RawEntry(kBinaryType, 4, kThree),
            RawEntry(kBinaryType, 5, kThree)},
           {ImageEntry(2, 1, 1, 16, Rgb565(1, 7)), RawEntry(kBinaryType, 9, {1}),
            RawEntry(kBinaryType, 1, kThree), RawEntry(kBinaryType, 4, {}),
            ImageEntry(6, 0, 0, 32, {})});
  EXPECT_EQ(result.status, 1) << result.err;
  // Entry 3 stood just before 4 in the old package, so its line comes right before that of 4,
  // after the added 9. Entry 5 was the last old one with nothing behind it, so it comes at the
  // very end, after the added 6. Entry 1 moved from first to third place with the same bytes and
  // has no line.
  EXPECT_EQ(result.out,
            "changed  ResourceId 2: image 1x1 RGB565, 1 of 1 pixel differs within x 0-0, y 0-0\n"
            "added    ResourceId 9: binary 1 byte\n"
            "removed  ResourceId 3: sound 3 bytes\n"
            "changed  ResourceId 4: binary 3 bytes -> binary 0 bytes\n"
            "added    ResourceId 6: image 0x0 ARGB8888\n"
            "removed  ResourceId 5: binary 3 bytes\n");
}

// The nth entry with an id is compared with the nth on the other side, whatever their kinds. Here
// #1 is equal and silent, #2 changes from 2 to 9, and #3, a sound, has no partner and counts as
// removed. The number after '#' starts at 1.
TEST_F(DiffTool, MatchesEntriesThatShareAnIdByTheirTurn) {
  const ProcessResult result = Diff(
      {RawEntry(kBinaryType, 6, {1}), RawEntry(kBinaryType, 6, {2}), RawEntry(kSoundType, 6, {3})},
      {RawEntry(kBinaryType, 6, {1}), RawEntry(kBinaryType, 6, {9})});
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_EQ(result.out,
            "changed  ResourceId 6 #2: binary 1 byte, the bytes differ from byte 0\n"
            "removed  ResourceId 6 #3: sound 1 byte\n");
}

TEST_F(DiffTool, JsonNamesBothSidesOfEveryDifference) {
  Write("old.pkg", {RawEntry(kBinaryType, 1, kThree), ImageEntry(2, 2, 2, 32, Argb(4, 0)),
                    ImageEntry(3, 1, 1, 16, Rgb565(1, 0)), RawEntry(kSoundType, 4, kThree)});
  // The quotes in the name must come out escaped in the JSON. The four old entries and the new
  // ones give a raw change, a pixel change, a size change, a removal and an addition.
  Write("new \"2\".pkg",
        {RawEntry(kBinaryType, 1, {1, 2, 4}), ImageEntry(2, 2, 2, 32, With(Argb(4, 0), {{0, 1}})),
         ImageEntry(3, 2, 1, 16, Rgb565(2, 0)), RawEntry(kBinaryType, 8, {})});
  // --json stands after the names here and before them in the test of equal packages; both places
  // are accepted.
  const ProcessResult result = Inspect({"diff", "old.pkg", "new \"2\".pkg", "--json"});
  EXPECT_EQ(result.status, 1) << result.err;
  // "index" counts from 0 within the entry's own package, so the added 8 and the removed 4 both
  // have index 3. "occurrence" counts from 1. The box gives a width and a height, where the text
  // form gives inclusive ranges: one pixel at the origin is 1 by 1 here and "x 0-0, y 0-0" there.
  // Image 3 changed its size, so it has no "pixels" member.
  EXPECT_EQ(
      result.out,
      "{\"old\":\"old.pkg\",\"new\":\"new \\\"2\\\".pkg\",\"equal\":false,\"differences\":[\n"
      "  {\"change\":\"changed\",\"ResourceId\":1,\"occurrence\":1,"
      "\"old\":{\"index\":0,\"kind\":\"binary\",\"DataSize\":3},"
      "\"new\":{\"index\":0,\"kind\":\"binary\",\"DataSize\":3},"
      "\"bytes\":{\"firstDifference\":2}},\n"
      "  {\"change\":\"changed\",\"ResourceId\":2,\"occurrence\":1,"
      "\"old\":{\"index\":1,\"kind\":\"image\",\"DataSize\":16,\"Width\":2,\"Height\":2,"
      "\"BitsPerPixel\":32,\"format\":\"ARGB8888\"},"
      "\"new\":{\"index\":1,\"kind\":\"image\",\"DataSize\":16,\"Width\":2,\"Height\":2,"
      "\"BitsPerPixel\":32,\"format\":\"ARGB8888\"},"
      "\"pixels\":{\"differ\":1,\"of\":4,\"box\":{\"x\":0,\"y\":0,\"width\":1,\"height\":1}}},\n"
      "  {\"change\":\"changed\",\"ResourceId\":3,\"occurrence\":1,"
      "\"old\":{\"index\":2,\"kind\":\"image\",\"DataSize\":2,\"Width\":1,\"Height\":1,"
      "\"BitsPerPixel\":16,\"format\":\"RGB565\"},"
      "\"new\":{\"index\":2,\"kind\":\"image\",\"DataSize\":4,\"Width\":2,\"Height\":1,"
      "\"BitsPerPixel\":16,\"format\":\"RGB565\"}},\n"
      "  {\"change\":\"added\",\"ResourceId\":8,\"occurrence\":1,"
      "\"new\":{\"index\":3,\"kind\":\"binary\",\"DataSize\":0}},\n"
      "  {\"change\":\"removed\",\"ResourceId\":4,\"occurrence\":1,"
      "\"old\":{\"index\":3,\"kind\":\"sound\",\"DataSize\":3}}\n"
      "]}\n");
  EXPECT_EQ(result.err, "");
}

// Status 2 is kept for wrong usage and unreadable or damaged packages, apart from 1 for
// differences, so a calling script can tell them apart.
TEST_F(DiffTool, TroubleExitsTwoAndPrintsNoDiff) {
  Write("good.pkg", Sample());
  Bytes damaged = BuildPackage(Sample()).bytes;
  // The offset is tied to the layout of Sample(): with another first entry it could land in data
  // or a header, and the case would test something else.
  damaged[79] = 0x5A;  // padding after the binary entry
  dir_.Write("bad.pkg", damaged);
  Bytes cut = BuildPackage(Sample()).bytes;
  cut.resize(cut.size() - 20);
  dir_.Write("cut.pkg", cut);
  struct Case {
    std::vector<std::string> args;
    std::string errStart;
  };
  // The damaged package is tried on both sides and with --json. For the shortened one the expected
  // text stops before the count of problems, which is left open.
  const std::vector<Case> cases = {
      {{"diff"}, "packinspect: no old package given\n"},
      {{"diff", "good.pkg"}, "packinspect: no new package given\n"},
      {{"diff", "good.pkg", "good.pkg", "x.pkg"}, "packinspect: 'x.pkg' is one more than diff"},
      {{"diff", "good.pkg", "good.pkg", "--sheet"}, "packinspect: --sheet needs a path\n"},
      {{"diff", "-o", "x", "good.pkg", "good.pkg"}, "packinspect: unknown option '-o' for diff"},
      {{"diff", "missing.pkg", "good.pkg"}, "packinspect: cannot open package 'missing.pkg'"},
      {{"diff", "good.pkg", "missing.pkg"}, "packinspect: cannot open package 'missing.pkg'"},
      {{"diff", "good.pkg", "."}, "packinspect: cannot open package '.'"},
      {{"diff", "bad.pkg", "good.pkg"}, "packinspect: bad.pkg is damaged (1 problem)"},
      {{"diff", "--json", "good.pkg", "bad.pkg"}, "packinspect: bad.pkg is damaged (1 problem)"},
      {{"diff", "good.pkg", "cut.pkg"}, "packinspect: cut.pkg is damaged"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& arg : c.args) joined += arg + " ";
    SCOPED_TRACE(joined);
    const ProcessResult result = Inspect(c.args);
    EXPECT_EQ(result.status, 2);
    // Even when the old package is good and the new one bad, nothing may be printed: a reader of
    // the output must not take part of a diff for the whole.
    EXPECT_EQ(result.out, "");
    // rfind with position 0 can match at the start alone, so this tests for a prefix and leaves
    // the rest of the message free.
    EXPECT_EQ(result.err.rfind(c.errStart, 0), 0u) << result.err;
  }
}

TEST_F(DiffTool, StandardOutputThatCannotBeWrittenIsTrouble) {
  Write("a.pkg", Sample());
  Write("b.pkg", {RawEntry(kBinaryType, 1, kThree)});
  // Equal packages print nothing as text, so there would be no write to fail. The equal pair is
  // therefore run with --json, which prints in that case too. Together the commands show that a
  // failed write turns both status 1 and status 0 into 2.
  const std::vector<std::vector<std::string>> commands = {
      {"diff", "a.pkg", "b.pkg"},
      {"diff", "--json", "a.pkg", "a.pkg"},
  };
  for (const test::UnwritableOutput& sink : test::UnwritableOutputs()) {
    for (const auto& args : commands) {
      SCOPED_TRACE(args[1] + " " + sink.reason);
      const ProcessResult result = test::RunPackinspect(args, dir_.Path(), sink.output);
      EXPECT_EQ(result.status, 2);
      EXPECT_EQ(result.err, "packinspect: cannot write to standard output: " + sink.reason + "\n");
    }
  }
}

// The tile packinspect sheet gives one entry of the package in `name`.
SheetLayout TileOf(const TestFolder& dir, const std::string& name, uint32_t id) {
  const Bytes bytes = dir.ReadBytes(name);
  MemorySource source(bytes);
  for (const Entry& entry : CollectWalk(source).entries) {
    // The sheet is laid out for this entry alone, so its width and height are those of a single
    // tile, and the tile's position is relative to that small sheet. The caller adds the offset of
    // the column and row.
    if (entry.header.ResourceId == id) return LayOutSheet({entry});
  }
  // ADD_FAILURE records the failure without leaving the function, so an empty layout still has to
  // be returned.
  ADD_FAILURE() << "no ResourceId " << id << " in " << name;
  return {};
}

TEST_F(DiffTool, SheetShowsEachChangedImageBeforeAndAfter) {
  // Image 1 changes colour, image 2 its size; image 3 and the raw entry do
  // not show.
  Write("old.pkg",
        {ImageEntry(1, 2, 2, 16, Rgb565(4, 0xF800)), ImageEntry(2, 3, 1, 32, Argb(3, 0xFF00FF00)),
         ImageEntry(3, 1, 1, 16, Rgb565(1, 0)), RawEntry(kBinaryType, 4, kThree)});
  Write("new.pkg", {ImageEntry(1, 2, 2, 16, Rgb565(4, 0x001F)),
                    ImageEntry(2, 40, 30, 32, Argb(1200, 0xFFFFFFFF)),
                    ImageEntry(3, 1, 1, 16, Rgb565(1, 0)), RawEntry(kBinaryType, 4, {0})});
  // Bytes that are no PNG: if the old file were left in place, LoadPng would fail and the width
  // below would be 0.
  dir_.Write("d.png", "an older file that is replaced");
  const ProcessResult result = Inspect({"diff", "--sheet", "d.png", "old.pkg", "new.pkg"});
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_EQ(result.err, "");
  const test::LoadedPng sheet = test::LoadPng(dir_.Path() / "d.png");
  // An assertion that stops the test, because the pixel reads further down would index an empty
  // buffer.
  ASSERT_GT(sheet.width, 0);
  EXPECT_EQ(sheet.channels, 3);

  // Rows of tiles as packinspect sheet draws them, old ones in the left
  // column and new ones in the right.
  const SheetLayout old1 = TileOf(dir_, "old.pkg", 1), new1 = TileOf(dir_, "new.pkg", 1);
  const SheetLayout old2 = TileOf(dir_, "old.pkg", 2), new2 = TileOf(dir_, "new.pkg", 2);
  // The right column starts where the widest old tile ends, so the offset is the same for all
  // rows. Row heights work likewise: the taller of the two tiles in a row decides where the next
  // one starts.
  const uint32_t leftWidth = std::max(old1.width, old2.width);
  const uint32_t firstRow = std::max(old1.height, new1.height);
  EXPECT_EQ(sheet.width, static_cast<int>(leftWidth + std::max(new1.width, new2.width)));
  EXPECT_EQ(sheet.height, static_cast<int>(firstRow + std::max(old2.height, new2.height)));

  // Three bytes per pixel, row by row from the top: pixel (x, y) starts at (y * width + x) * 3. y
  // is widened first so that the product is computed in size_t.
  auto pixel = [&](uint32_t x, uint32_t y) {
    const size_t at = (size_t{y} * static_cast<size_t>(sheet.width) + x) * 3;
    return Bytes(sheet.pixels.begin() + static_cast<std::ptrdiff_t>(at),
                 sheet.pixels.begin() + static_cast<std::ptrdiff_t>(at + 3));
  };
  // The label lies above the picture within a tile, so picture row 0 is this far below the tile's
  // top.
  const uint32_t below = LabelHeight();
  const SheetTile& a = old1.tiles.at(0);
  const SheetTile& b = new1.tiles.at(0);
  // 0xF800 has all red bits set and 0x001F all blue ones, so both widen to a full 255. Old red
  // must be on the left and new blue on the right; swapped columns would fail here.
  EXPECT_EQ(pixel(a.x + 1, a.y + below + 1), (Bytes{255, 0, 0}));
  EXPECT_EQ(pixel(leftWidth + b.x + 1, b.y + below + 1), (Bytes{0, 0, 255}));
  const SheetTile& c = old2.tiles.at(0);
  const SheetTile& d = new2.tiles.at(0);
  // Column 2 is the last pixel of the 3x1 image. The next check takes (39, 29), the last of the
  // 40x30 one, so both pictures must be drawn at full size and not scaled or cut.
  EXPECT_EQ(pixel(c.x + 2, firstRow + c.y + below), (Bytes{0, 255, 0}));
  EXPECT_EQ(pixel(leftWidth + d.x + 39, firstRow + d.y + below + 29), (Bytes{255, 255, 255}));

  // Nothing but the packages and the sheet is left in the folder.
  size_t files = 0;
  for ([[maybe_unused]] const auto& item : fs::directory_iterator(dir_.Path())) ++files;
  // old.pkg, new.pkg and d.png. A temporary file left from writing the sheet would make it four.
  EXPECT_EQ(files, 3u);
}

TEST_F(DiffTool, SheetIsNotWrittenWithoutAChangedImage) {
  struct Case {
    const char* what;
    Entries after;
    int status;
  };
  // An image counts as changed when both sides hold an image and the two differ. The cases miss
  // that in four ways: nothing changed, a raw entry changed, an image was added, or an image
  // turned into a binary entry with the same two bytes.
  const Entries before = {ImageEntry(1, 1, 1, 16, Rgb565(1, 0)), RawEntry(kBinaryType, 2, kThree)};
  const std::vector<Case> cases = {
      {"equal", before, 0},
      {"raw changed", {before[0], RawEntry(kBinaryType, 2, {})}, 1},
      {"image added", {before[0], before[1], ImageEntry(3, 1, 1, 16, Rgb565(1, 0))}, 1},
      {"image became raw", {RawEntry(kBinaryType, 1, {0, 0}), before[1]}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Write("old.pkg", before);
    Write("new.pkg", c.after);
    const ProcessResult result = Inspect({"diff", "old.pkg", "new.pkg", "--sheet", "d.png"});
    // Asking for a sheet that is not needed is no error: the status stays what the comparison
    // gives, 0 or 1, and a note goes to standard error.
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.err, "packinspect: no image changed; 'd.png' not written\n");
    EXPECT_FALSE(dir_.Exists("d.png"));
  }
}

TEST_F(DiffTool, SheetThatCannotBeWrittenIsTrouble) {
  Write("old.pkg", {ImageEntry(1, 1, 1, 16, Rgb565(1, 0))});
  Write("new.pkg", {ImageEntry(1, 1, 1, 16, Rgb565(1, 1))});
  // Kept to show after each case that neither package was touched, above all when the sheet path
  // names one of them.
  const Bytes before = dir_.ReadBytes("old.pkg");
  const Bytes after = dir_.ReadBytes("new.pkg");
  fs::create_directory(dir_.Path() / "folder");
  // Opening a pipe for writing normally blocks until a reader comes, and none does here. The fifo
  // case can end only if the kind of file is checked before such an open.
  ASSERT_EQ(mkfifo((dir_.Path() / "fifo").c_str(), 0600), 0);
  struct Case {
    std::string sheet;
    std::string out;  // the differences come first when only the sheet fails
    std::string err;
  };
  const std::string line =
      "changed  ResourceId 1: image 1x1 RGB565, 1 of 1 pixel differs within x 0-0, y 0-0\n";
  // An unsuitable sheet path is refused before anything is printed, so `out` is empty. A missing
  // folder shows up when the sheet is written, after the differences have gone out. "./new.pkg" is
  // caught as well, so the packages are not recognised by the spelling of the path alone.
  const std::vector<Case> cases = {
      {"old.pkg", "", "packinspect: 'old.pkg' is one of the packages; not written\n"},
      {"./new.pkg", "", "packinspect: './new.pkg' is one of the packages; not written\n"},
      {"no/such/folder.png", line,
       "packinspect: cannot write 'no/such/folder.png': No such file or directory\n"},
      {"folder", "", "packinspect: 'folder' is not a regular file; not written\n"},
      {"fifo", "", "packinspect: 'fifo' is not a regular file; not written\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sheet);
    const ProcessResult result = Inspect({"diff", "--sheet", c.sheet, "old.pkg", "new.pkg"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(dir_.ReadBytes("old.pkg"), before);
    EXPECT_EQ(dir_.ReadBytes("new.pkg"), after);
  }
  // Both must still be what they were: a sheet moved into place over the pipe, for example, would
  // have turned it into a regular file.
  EXPECT_TRUE(fs::is_directory(dir_.Path() / "folder"));
  EXPECT_TRUE(fs::is_fifo(dir_.Path() / "fifo"));
}

}  // namespace
}  // namespace inspect
