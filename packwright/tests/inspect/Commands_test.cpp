// packinspect run as a program: output, files written and exit statuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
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

// Ten bytes, not a multiple of 4, so that two padding bytes follow the data in the sample package.
const Bytes kBinary = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
const Bytes kSound = {'R', 'I', 'F', 'F', 0, 0};
// 3 x 2 RGB565: red, green, blue / white, black, 0x8410.
const Bytes kRgb565 = {0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x10, 0x84};
// 2 x 2 ARGB8888 (blue, green, red, alpha): opaque 11 22 33, transparent,
// half-transparent white, opaque black.
const Bytes kArgb = {0x33, 0x22, 0x11, 0xFF, 0x00, 0x00, 0x00, 0x00,
                     0xFF, 0xFF, 0xFF, 0x80, 0x00, 0x00, 0x00, 0xFF};

// The tests below rely on this layout. The package header takes 36 bytes, a raw entry's header 40
// and an image's 52, and each entry starts at a multiple of 4. The entries thus start at 36, 88,
// 152, 220 and 268, and the file ends at 320. ResourceIds are the index plus one, which tells the
// two apart in messages. Changing an entry here moves the offsets expected further down.
BuiltPackage Sample() {
  return BuildPackage({RawEntry(kBinaryType, 1, kBinary), ImageEntry(2, 3, 2, 16, kRgb565),
                       ImageEntry(3, 2, 2, 32, kArgb), RawEntry(kSoundType, 4, kSound),
                       ImageEntry(5, 0, 0, 16, {})});
}

class InspectTool : public ::testing::Test {
 protected:
  // Every test starts with one sound package and one that has exactly one problem, harmless to the
  // entries themselves.
  void SetUp() override {
    dir_.Write("good.pkg", Sample().bytes);
    auto damaged = Sample();
    // Entry 0 starts at 36, its data at 36 + 40 = 76 and ends at 86, so this is the first of the
    // two bytes before entry 1 at 88.
    damaged.bytes[86] = 0x5A;  // padding after the binary entry
    dir_.Write("bad.pkg", damaged.bytes);
  }

  // Package names in the arguments are relative to the test's own folder, as are the default
  // output paths.
  ProcessResult Inspect(const std::vector<std::string>& args) {
    return test::RunPackinspect(args, dir_.Path());
  }

  // GoogleTest builds a new fixture object for each test, so files written by one test are not
  // seen by another.
  TestFolder dir_;
};

// Status 2 stands for wrong usage, 1 for a package that cannot be opened, is damaged or lacks the
// wanted entry, and 0 for success. Only the start of each stream is compared, which keeps the
// table short where the rest is checked elsewhere.
TEST_F(InspectTool, ExitStatusesAndWhereMessagesGo) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string outStart;
    std::string errStart;
  };
  const std::string tryHelp = "Try 'packinspect --help' for more information.\n";
  // 12a has a digit prefix and must still be refused as a whole; 4294967296 is one more than a
  // 32-bit ResourceId can hold. For bad.pkg the two commands differ: verify prints the problem
  // itself on standard output, while list prints its table there and only a pointer to verify on
  // standard error.
  const std::vector<Case> cases = {
      {{}, 2, "", "packinspect: no command given\n" + tryHelp},
      {{"--help"}, 0, "Usage: packinspect COMMAND [options] PACKAGE\n", ""},
      {{"verify", "-h"}, 0, "Usage: packinspect COMMAND", ""},
      {{"--version"}, 0, "packinspect " PACKINSPECT_VERSION "\n", ""},
      {{"show", "good.pkg"}, 2, "", "packinspect: unknown command 'show'\n" + tryHelp},
      {{"list"}, 2, "", "packinspect: no package given\n"},
      {{"list", "good.pkg", "bad.pkg"}, 2, "", "packinspect: more than one package given\n"},
      {{"list", "-o", "x", "good.pkg"}, 2, "", "packinspect: unknown option '-o' for list\n"},
      {{"verify", "--id", "1", "good.pkg"}, 2, "", "packinspect: unknown option '--id'"},
      {{"extract", "good.pkg", "--id"}, 2, "", "packinspect: --id needs a ResourceId\n"},
      {{"extract", "--id", "12a", "good.pkg"}, 2, "", "packinspect: --id takes a decimal"},
      {{"extract", "--id", "4294967296", "good.pkg"}, 2, "", "packinspect: --id takes"},
      {{"sheet", "good.pkg", "-o"}, 2, "", "packinspect: -o needs a path\n"},
      {{"verify", "missing.pkg"},
       1,
       "",
       "packinspect: cannot open package 'missing.pkg': No such file or directory\n"},
      {{"verify", "."}, 1, "", "packinspect: cannot open package '.': Is a directory\n"},
      {{"verify", "good.pkg"}, 0, "good.pkg: ok, 5 entries, ", ""},
      {{"verify", "bad.pkg"}, 1, "entry 0 at offset 36 (ResourceId 1): the padding", ""},
      {{"list", "good.pkg"}, 0, "index", ""},
      {{"list", "bad.pkg"}, 1, "index", "packinspect: bad.pkg is damaged (1 problem); see"},
      {{"extract", "--id", "77", "good.pkg"}, 1, "", "packinspect: no entry has ResourceId 77\n"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& arg : c.args) joined += arg + " ";
    SCOPED_TRACE(joined);
    const ProcessResult result = Inspect(c.args);
    EXPECT_EQ(result.status, c.status) << result.out << result.err;
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test; a mismatch gives npos.
    EXPECT_EQ(result.out.rfind(c.outStart, 0), 0u) << result.out;
    // An empty prefix would match any text, so a case that expects silence on standard error needs
    // an exact comparison.
    if (c.errStart.empty()) {
      EXPECT_EQ(result.err, "");
    } else {
      EXPECT_EQ(result.err.rfind(c.errStart, 0), 0u) << result.err;
    }
  }
}

// A file of another kind is said to be one, once, rather than as a list of
// every field it gets wrong; a package with a damaged magic is still walked.
TEST_F(InspectTool, SaysOnceThatAFileIsNoPackage) {
  // 200 bytes are more than the 36 of a package header, so this file is refused for its content.
  // tiny.txt is shorter than the header and must get the same message.
  dir_.Write("notes.txt", std::string(200, 'x'));
  dir_.Write("tiny.txt", "hi");
  auto damagedMagic = Sample();
  // Only the third byte of the magic changes. Everything after it is still a sound package, which
  // is what separates this file from notes.txt.
  damagedMagic.bytes[2] = 'X';
  dir_.Write("magic.pkg", damagedMagic.bytes);
  const std::string notes = "packinspect: notes.txt is not a resource package (no MRF header)\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  // Every command that reads a package has to give the same single line, with --json and --strict
  // as well. diff reports it with status 2 where the others use 1.
  const std::vector<Case> cases = {
      {{"list", "notes.txt"}, 1, notes},
      {{"list", "--json", "notes.txt"}, 1, notes},
      {{"verify", "notes.txt"}, 1, notes},
      {{"verify", "--strict", "--json", "notes.txt"}, 1, notes},
      {{"extract", "-o", "out", "notes.txt"}, 1, notes},
      {{"sheet", "notes.txt"}, 1, notes},
      {{"diff", "good.pkg", "notes.txt"}, 2, notes},
      {{"verify", "tiny.txt"},
       1,
       "packinspect: tiny.txt is not a resource package (no MRF header)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    const ProcessResult result = Inspect(c.args);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
  }
  // The refusal comes before any output is prepared: not even the output folder of extract is
  // created.
  EXPECT_FALSE(dir_.Exists("out"));
  EXPECT_FALSE(dir_.Exists("notes-sheet.png"));
  const ProcessResult magic = Inspect({"verify", "magic.pkg"});
  EXPECT_EQ(magic.status, 1);
  // The walk goes on past the magic and finds the five entries in order, so the count is exactly
  // 1.
  EXPECT_EQ(magic.out,
            "package: the first 8 bytes are not the magic \"MRF\"\nmagic.pkg: 1 problem\n");
}

TEST_F(InspectTool, VerifyPrintsOneLinePerProblemThenACount) {
  auto damaged = Sample();
  // BitsPerPixel lies 48 bytes into an image header; this turns the 32 of entry 2 into 24.
  Poke32(damaged.bytes, damaged.offsets[2] + 48, 24);
  // NextOffset lies 36 bytes into the header. Entry 4 is the last, so 0 or its data end of 320
  // would be accepted. 9999 breaks two rules at once, which is why two changed fields give three
  // problems. That entry 4 is reported at all shows the walk does not stop at entry 2.
  Poke32(damaged.bytes, damaged.offsets[4] + 36, 9999);
  dir_.Write("two.pkg", damaged.bytes);
  const ProcessResult result = Inspect({"verify", "two.pkg"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out,
            "entry 2 at offset 152 (ResourceId 3): BitsPerPixel is 24, not 16 or 32\n"
            "entry 4 at offset 268 (ResourceId 5): NextOffset is 9999, expected 0 or 320 "
            "(DataOffset + DataSize)\n"
            "entry 4 at offset 268 (ResourceId 5): NextOffset 9999 points past the end of the "
            "file (320 bytes)\n"
            "two.pkg: 3 problems\n");
  EXPECT_EQ(result.err, "");
}

// DataOffset is the entry's offset plus its header size: 36 + 40 = 76 for the binary, 88 + 52 =
// 140 for the first image. The empty image still has a DataOffset, 320, which equals the file
// size.
TEST_F(InspectTool, ListShowsEveryEntry) {
  const ProcessResult result = Inspect({"list", "good.pkg"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out,
            "index       offset  kind      ResourceId  DataOffset    DataSize  image\n"
            "0               36  binary             1          76          10\n"
            "1               88  image              2         140          12  3x2 RGB565\n"
            "2              152  image              3         204          16  2x2 ARGB8888\n"
            "3              220  sound              4         260           6\n"
            "4              268  image              5         320           0  0x0 RGB565\n");
}

// NextOffset is the end of the data before padding: 76 + 2 = 78, although entry 1 starts at 80.
// The last entry holds 0. Only images carry Width, Height, BitsPerPixel and format.
TEST_F(InspectTool, ListJsonGivesEveryFieldAndTheProblems) {
  const Bytes small =
      BuildPackage({RawEntry(kSoundType, 7, {1, 2}), ImageEntry(8, 1, 1, 32, {0, 0, 0, 0})}).bytes;
  // The quotes in the name have to come out escaped, or the document would not be valid JSON.
  dir_.Write("small \"q\".pkg", small);
  ProcessResult result = Inspect({"list", "--json", "small \"q\".pkg"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out,
            "{\"package\":\"small \\\"q\\\".pkg\",\"entries\":[\n"
            "  {\"index\":0,\"offset\":36,\"kind\":\"sound\",\"EntryType\":3,\"HeaderSize\":40,"
            "\"ResourceId\":7,\"DataOffset\":76,\"DataSize\":2,\"NextOffset\":78},\n"
            "  {\"index\":1,\"offset\":80,\"kind\":\"image\",\"EntryType\":1,\"HeaderSize\":52,"
            "\"ResourceId\":8,\"DataOffset\":132,\"DataSize\":4,\"NextOffset\":0,\"Width\":1,"
            "\"Height\":1,\"BitsPerPixel\":32,\"format\":\"ARGB8888\"}\n"
            "],\"size\":136,\"problems\":[]}\n");

  // The header alone is a valid package with no entries; its list is written as [] without line
  // breaks.
  dir_.Write("empty.pkg", kPackageHeader);
  result = Inspect({"list", "--json", "empty.pkg"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "{\"package\":\"empty.pkg\",\"entries\":[],\"size\":36,\"problems\":[]}\n");

  // The option may also follow the package name. With --json the problems are part of the
  // document, and the status still tells of the damage.
  result = Inspect({"list", "bad.pkg", "--json"});
  EXPECT_EQ(result.status, 1);
  // Only the tail is compared, as the fields of the entries are covered by the first package
  // above.
  EXPECT_NE(result.out.find("],\"size\":320,\"problems\":[\n  \"entry 0 at offset 36 "
                            "(ResourceId 1): the padding after the data is not zero\"\n]}\n"),
            std::string::npos)
      << result.out;
}

TEST_F(InspectTool, ListJsonStaysUtf8WhateverThePackageIsNamed) {
  // A control byte, a well-formed e-acute, a lone 0xFF and a sequence cut short.
  const std::string name = "a\x01\xC3\xA9\xFF\xE2\x82.pkg";
  dir_.Write(name, kPackageHeader);
  const ProcessResult result = Inspect({"list", "--json", name});
  EXPECT_EQ(result.status, 0) << result.err;
  // Each byte that is not part of a complete sequence becomes its own U+FFFD: one for 0xFF and one
  // each for 0xE2 and 0x82, three in all. The control byte is escaped and the e-acute passes
  // through unchanged.
  EXPECT_EQ(result.out,
            "{\"package\":\"a\\u0001\xC3\xA9\\ufffd\\ufffd\\ufffd.pkg\",\"entries\":[],"
            "\"size\":36,\"problems\":[]}\n");
}

// A directory iterator promises no order, so the names go into a set before they are compared.
// Files in subfolders are not visited.
std::set<std::string> FilesIn(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& item : fs::directory_iterator(dir))
    names.insert(item.path().filename().string());
  return names;
}

TEST_F(InspectTool, ExtractWritesRawBytesAndPictures) {
  // Neither out nor out/all exists yet, so extract has to create both levels.
  const ProcessResult result = Inspect({"extract", "-o", "out/all", "good.pkg"});
  EXPECT_EQ(result.status, 0) << result.err;
  // Files are named by ResourceId and printed in package order. An empty image has no picture to
  // write; it is mentioned by index 4 and ResourceId 5 but does not count as a failure.
  EXPECT_EQ(result.out,
            "out/all/1.bin\nout/all/2.png\nout/all/3.png\nout/all/4.wav\n"
            "entry 4 (ResourceId 5): empty image, nothing written\n");
  const fs::path out = dir_.Path() / "out/all";
  // The exact set also shows that no file was left behind for the empty image.
  EXPECT_EQ(FilesIn(out), (std::set<std::string>{"1.bin", "2.png", "3.png", "4.wav"}));
  EXPECT_EQ(dir_.ReadBytes(out / "1.bin"), kBinary);
  EXPECT_EQ(dir_.ReadBytes(out / "4.wav"), kSound);

  const test::LoadedPng rgb = test::LoadPng(out / "2.png");
  EXPECT_EQ(rgb.width, 3);
  EXPECT_EQ(rgb.height, 2);
  EXPECT_EQ(rgb.channels, 3);
  // The last pixel, 0x8410, has 16 of 31 in red and blue and 32 of 63 in green. Widened to 8 bits
  // these become 132 and 130, so a decoder that treats green like the 5-bit channels fails here.
  EXPECT_EQ(rgb.pixels, (Bytes{255, 0, 0, 0, 255, 0, 0, 0, 255,  //
                               255, 255, 255, 0, 0, 0, 132, 130, 132}));

  const test::LoadedPng argb = test::LoadPng(out / "3.png");
  EXPECT_EQ(argb.width, 2);
  EXPECT_EQ(argb.height, 2);
  EXPECT_EQ(argb.channels, 4);
  // The package stores blue first and the PNG red first, so 33 22 11 FF is read back as 11 22 33
  // FF. Colours are not multiplied by alpha: the half-transparent white keeps 0xFF in its three
  // colour channels.
  EXPECT_EQ(argb.pixels, (Bytes{0x11, 0x22, 0x33, 0xFF, 0, 0, 0, 0,  //
                                0xFF, 0xFF, 0xFF, 0x80, 0, 0, 0, 0xFF}));
}

TEST_F(InspectTool, ExtractOneIdIntoTheCurrentFolder) {
  const ProcessResult result = Inspect({"extract", "--id", "4", "good.pkg"});
  EXPECT_EQ(result.status, 0) << result.err;
  // Without -o the files go to the current folder, and the printed path shows it as "./".
  EXPECT_EQ(result.out, "./4.wav\n");
  EXPECT_EQ(dir_.ReadBytes("4.wav"), kSound);
  EXPECT_FALSE(fs::exists(dir_.Path() / "1.bin"));
}

TEST_F(InspectTool, ExtractKeepsEntriesThatShareAnId) {
  dir_.Write("twins.pkg",
             BuildPackage({RawEntry(kBinaryType, 6, {1}), RawEntry(kBinaryType, 6, {2}),
                           RawEntry(kSoundType, 6, {3})})
                 .bytes);
  const ProcessResult result = Inspect({"extract", "--id", "6", "-o", "t", "twins.pkg"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(dir_.ReadBytes("t/6.bin"), Bytes{1});
  EXPECT_EQ(dir_.ReadBytes("t/6-1.bin"), Bytes{2});
  EXPECT_EQ(dir_.ReadBytes("t/6-2.wav"), Bytes{3});
}

TEST_F(InspectTool, ExtractSalvagesWhatADamagedPackageStillHolds) {
  auto damaged = Sample();
  // Width lies 40 bytes into the image header. 4 x 2 pixels of 2 bytes need 16 bytes, but DataSize
  // stays 12.
  Poke32(damaged.bytes, damaged.offsets[1] + 40, 4);  // image 2 claims 4 x 2 pixels
  // Entry 3 starts at 220 and its data at 260, so the file now ends at 263. That also removes
  // entry 4 altogether.
  damaged.bytes.resize(damaged.offsets[3] + 40 + 3);  // sound 4 loses half its data
  dir_.Write("torn.pkg", damaged.bytes);
  const ProcessResult result = Inspect({"extract", "-o", "torn", "torn.pkg"});
  EXPECT_EQ(result.status, 1);
  // Image 3 comes after the damaged image 2 and is still written: one bad entry does not end the
  // extraction.
  EXPECT_EQ(result.out, "torn/1.bin\ntorn/3.png\n");
  EXPECT_EQ(result.err,
            "packinspect: entry 1 (ResourceId 2): its pixels do not match its header; not "
            "written\n"
            "packinspect: entry 3 (ResourceId 4): its data lies outside the file; not written\n"
            "packinspect: torn.pkg is damaged (3 problems); see packinspect verify\n");
  // An entry that is refused leaves no partial file either.
  EXPECT_EQ(FilesIn(dir_.Path() / "torn"), (std::set<std::string>{"1.bin", "3.png"}));
}

TEST_F(InspectTool, NeverWritesOverThePackageItReads) {
  // A package named like the file of its own entry 1, and an output named
  // like the package.
  const Bytes package = Sample().bytes;
  // Entry 0 is binary with ResourceId 1, so extracting into this folder would name its file 1.bin
  // as well.
  dir_.Write("1.bin", package);
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string err;
  };
  // The output path is spelled ./1.bin and the package 1.bin, so comparing the two as plain text
  // would miss the match. extract skips just that entry and writes the others; sheet has a single
  // output and writes nothing.
  const std::vector<Case> cases = {
      {{"extract", "1.bin"},
       "./2.png\n./3.png\n./4.wav\nentry 4 (ResourceId 5): empty image, nothing written\n",
       "packinspect: entry 0 (ResourceId 1): './1.bin' is the package itself; not written\n"},
      {{"sheet", "-o", "./1.bin", "1.bin"},
       "",
       "packinspect: './1.bin' is the package itself; not written\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const ProcessResult result = Inspect(c.args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    // A byte for byte comparison, since a message alone would not prove that the package was left
    // untouched.
    EXPECT_EQ(dir_.ReadBytes("1.bin"), package);
  }
}

TEST_F(InspectTool, SheetShowsEveryImageOnACheckerboard) {
  const ProcessResult result = Inspect({"sheet", "good.pkg"});
  EXPECT_EQ(result.status, 0) << result.err;
  // The count includes the 0 x 0 image, which gets a tile with only its label.
  EXPECT_EQ(result.out, "good-sheet.png (3 images)\n");
  const test::LoadedPng sheet = test::LoadPng(dir_.Path() / "good-sheet.png");
  ASSERT_GT(sheet.width, 0);
  EXPECT_EQ(sheet.channels, 3);

  // Where the tiles are is the layout's business; what they show is checked here.
  const Bytes package = Sample().bytes;
  MemorySource source(package);
  std::vector<Entry> images;
  // The sheet shows images only, so the raw entries are dropped here before the layout is computed
  // again.
  for (const Entry& entry : CollectWalk(source).entries) {
    if (entry.header.EntryType == kImageType) images.push_back(entry);
  }
  const SheetLayout layout = LayOutSheet(images);
  // Tiles are indexed below, so a wrong count has to end the test here.
  ASSERT_EQ(layout.tiles.size(), 3u);
  // Equal sizes tie the layout computed here to the one the program used; the tile positions below
  // are looked up in the program's picture.
  EXPECT_EQ(sheet.width, static_cast<int>(layout.width));
  EXPECT_EQ(sheet.height, static_cast<int>(layout.height));
  // Rows follow each other without gaps, 3 bytes to a pixel: the pixel at x, y starts at byte (y *
  // width + x) * 3. Coordinates must lie inside the sheet, as nothing here checks them.
  auto pixel = [&](uint32_t x, uint32_t y) {
    const size_t at = (size_t{y} * static_cast<size_t>(sheet.width) + x) * 3;
    return Bytes(sheet.pixels.begin() + static_cast<std::ptrdiff_t>(at),
                 sheet.pixels.begin() + static_cast<std::ptrdiff_t>(at + 3));
  };
  // A tile's y is the top of its label; the image starts one label height further down.
  const uint32_t below = LabelHeight();
  const SheetTile& rgb = layout.tiles[0];
  EXPECT_EQ(pixel(rgb.x, rgb.y + below), (Bytes{255, 0, 0}));
  // The bottom right pixel of the 3 x 2 image, which catches swapped rows or columns.
  EXPECT_EQ(pixel(rgb.x + 2, rgb.y + below + 1), (Bytes{132, 130, 132}));
  const SheetTile& argb = layout.tiles[1];
  EXPECT_EQ(pixel(argb.x, argb.y + below), (Bytes{0x11, 0x22, 0x33}));
  // Fully transparent shows the checkerboard's light square; half-transparent
  // white over it stays white.
  EXPECT_EQ(pixel(argb.x + 1, argb.y + below), (Bytes{0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(pixel(argb.x, argb.y + below + 1), (Bytes{0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(pixel(argb.x + 1, argb.y + below + 1), (Bytes{0, 0, 0}));

  // Each tile's label is drawn in white above its image, the empty image too.
  for (const SheetTile& tile : layout.tiles) {
    // Only the label band is searched, because the first image has a white pixel of its own
    // further down. One white pixel is enough, so the shape of the letters is left open.
    bool white = false;
    for (uint32_t y = tile.y; y < tile.y + below; ++y) {
      for (uint32_t x = tile.x; x < tile.x + 40; ++x) white |= pixel(x, y) == Bytes{255, 255, 255};
    }
    EXPECT_TRUE(white) << tile.entry.header.ResourceId;
  }
}

TEST_F(InspectTool, SheetCheckerboardShowsUnderTransparentPixels) {
  // A 20 x 1 fully transparent image crosses from a light square into a dark one.
  dir_.Write("clear.pkg", BuildPackage({ImageEntry(9, 20, 1, 32, Bytes(80, 0))}).bytes);
  // With -o the given name replaces the default one made from the package name.
  const ProcessResult result = Inspect({"sheet", "-o", "clear.png", "clear.pkg"});
  EXPECT_EQ(result.status, 0) << result.err;
  const test::LoadedPng sheet = test::LoadPng(dir_.Path() / "clear.png");
  ASSERT_GT(sheet.width, 0);
  const Bytes package = dir_.ReadBytes("clear.pkg");
  MemorySource source(package);
  const SheetLayout layout = LayOutSheet(CollectWalk(source).entries);
  const SheetTile& tile = layout.tiles.at(0);
  // Index of the first pixel in the image's only row; adding x and multiplying by 3 gives the
  // byte.
  const size_t row = (tile.y + LabelHeight()) * static_cast<size_t>(sheet.width);
  EXPECT_EQ(sheet.pixels[(row + tile.x) * 3], 0xFF);
  // One square further right the background changes to the dark shade. Reading one channel is
  // enough to tell 0xFF from 0xCC.
  EXPECT_EQ(sheet.pixels[(row + tile.x + kCheckerSquare) * 3], 0xCC);
}

TEST_F(InspectTool, SheetCountsItsImagesInTheSingularAndPlural) {
  dir_.Write("one.pkg", BuildPackage({ImageEntry(7, 3, 2, 16, kRgb565)}).bytes);
  // The binary entry between the images makes three entries, so a count of entries instead of
  // images would show.
  dir_.Write("two.pkg",
             BuildPackage({ImageEntry(7, 3, 2, 16, kRgb565), RawEntry(kBinaryType, 8, kBinary),
                           ImageEntry(9, 2, 2, 32, kArgb)})
                 .bytes);
  for (const std::string name : {"one", "two"}) {
    SCOPED_TRACE(name);
    const ProcessResult result = Inspect({"sheet", name + ".pkg"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, name + "-sheet.png (" + (name == "one" ? "1 image" : "2 images") + ")\n");
  }
}

TEST_F(InspectTool, SheetWithoutImagesWritesNothing) {
  dir_.Write("raw.pkg", BuildPackage({RawEntry(kBinaryType, 1, {1})}).bytes);
  const ProcessResult result = Inspect({"sheet", "raw.pkg"});
  // Having nothing to show counts as a failure, and no empty picture is left behind.
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "packinspect: raw.pkg has no image to show\n");
  EXPECT_FALSE(fs::exists(dir_.Path() / "raw-sheet.png"));
}

// Fills in just the header. The layout and the label are computed without a source to read from,
// so offsets and pixel data are not needed here.
Entry ImageOfSize(uint32_t id, uint32_t width, uint32_t height, uint32_t bitsPerPixel = 16) {
  Entry entry;
  entry.header.EntryType = kImageType;
  entry.header.HeaderSize = 52;
  entry.header.ResourceId = id;
  entry.header.BitsPerPixel = bitsPerPixel;
  entry.header.Width = width;
  entry.header.Height = height;
  return entry;
}

TEST(SheetLayout, ScalesDownWhatWouldExceedThePixelBudget) {
  // Each large image has 4096 x 6000 = 24,576,000 pixels, so the three stacked need 73,728,000
  // even before their labels. The small one shows that scaling down spares images that already
  // fit.
  const std::vector<Entry> images = {ImageOfSize(0, 4096, 6000), ImageOfSize(1, 4096, 6000),
                                     ImageOfSize(2, 4096, 6000), ImageOfSize(3, 20, 10)};
  const SheetLayout layout = LayOutSheet(images);
  ASSERT_EQ(layout.tiles.size(), 4u);
  // Scaling has to be enough here; images are left off only when it is not.
  EXPECT_EQ(layout.leftOff, 0u);
  EXPECT_LE(uint64_t{layout.width} * layout.height, kMaxSheetPixels);
  for (size_t i = 0; i < 3; ++i) {
    const SheetTile& tile = layout.tiles[i];
    SCOPED_TRACE(i);
    // Smaller, in the image's proportions, inside the sheet, below the one before.
    EXPECT_LT(tile.height, 6000u);
    // Sides are whole pixels, so the proportions can only be met within a small tolerance.
    EXPECT_NEAR(double(tile.width) / tile.height, 4096.0 / 6000.0, 0.01);
    EXPECT_LE(tile.x + tile.width, layout.width);
    EXPECT_LE(tile.y + LabelHeight() + tile.height, layout.height);
    // Each large tile has to start below the label and image of the one before, or the two would
    // overlap.
    if (i > 0) {
      const SheetTile& above = layout.tiles[i - 1];
      EXPECT_GE(tile.y, above.y + LabelHeight() + above.height);
    }
  }
  // An image that fits the smaller square keeps its size.
  EXPECT_EQ(layout.tiles[3].width, 20u);

  // At its own size when it fits.
  const SheetLayout small = LayOutSheet({ImageOfSize(4, 3000, 2000)});
  ASSERT_EQ(small.tiles.size(), 1u);
  EXPECT_EQ(small.tiles[0].width, 3000u);
  EXPECT_EQ(small.tiles[0].height, 2000u);
}

TEST(SheetLayout, LeavesOffOnlyWhatNoScaleCanFit) {
  // Labels alone outgrow the budget: 20000 tiles of at least 40 x 50 pixels.
  const std::vector<Entry> images(20000, ImageOfSize(7, 600, 400));
  // At 40 x 50 each, 20000 tiles need at least 40,000,000 pixels however small the images become.
  const SheetLayout layout = LayOutSheet(images);
  // Going over the budget must not empty the sheet: a good part of the images still has to appear.
  EXPECT_GT(layout.tiles.size(), 1000u);
  // Every image is either placed or counted as left off, so none disappears unnoticed.
  EXPECT_EQ(layout.tiles.size() + layout.leftOff, images.size());
  EXPECT_GT(layout.leftOff, 0u);
  EXPECT_LE(uint64_t{layout.width} * layout.height, kMaxSheetPixels);
}

TEST(SheetLayout, LabelNamesTheIdTheSizeAndThePixelFormat) {
  EXPECT_EQ(TileLabel(ImageOfSize(2, 3, 2, 16)), "ID 2 3x2 RGB565");
  // 4000000000 does not fit a signed 32-bit number and would come out negative if the label
  // treated it as one. An image without pixels is still labelled with its size and format.
  EXPECT_EQ(TileLabel(ImageOfSize(4000000000u, 0, 0, 32)), "ID 4000000000 0x0 ARGB8888");
}

TEST(SheetDrawing, ScaledPixelsAverageTheirColourByAlpha) {
  // 32 x 32 ARGB8888: even columns opaque blue, odd ones transparent green.
  Bytes pixels;
  // The width is even, so the parity of the running index is also that of the column, and each
  // column has one colour.
  for (int i = 0; i < 32 * 32; ++i) {
    const Bytes blue = {0xFF, 0, 0, 0xFF};
    const Bytes clearGreen = {0, 0xFF, 0, 0};
    const Bytes& p = i % 2 == 0 ? blue : clearGreen;
    pixels.insert(pixels.end(), p.begin(), p.end());
  }
  const Bytes package = BuildPackage({ImageEntry(1, 32, 32, 32, pixels)}).bytes;
  MemorySource source(package);
  const std::vector<Entry> entries = CollectWalk(source).entries;
  // A budget that the image fits only when halved to 16 x 16.
  const SheetLayout layout = LayOutSheet(entries, 12500);
  // The second argument of LayOutSheet replaces the default budget, so a small image is enough to
  // force scaling.
  ASSERT_EQ(layout.tiles.size(), 1u);
  const SheetTile& tile = layout.tiles[0];
  // Halving both sides makes each sheet pixel the average of a 2 x 2 block; the expected colours
  // below hold only for this scale.
  ASSERT_EQ(tile.width, 16u);
  ASSERT_EQ(tile.height, 16u);
  Picture sheet;
  ASSERT_TRUE(DrawSheet(layout, source, &sheet));
  // Each sheet pixel is two blue and two clear pixels: blue at alpha 128 over
  // the light (0xFF) and the dark (0xCC) squares; no green from the clear ones.
  const uint32_t top = tile.y + LabelHeight();
  // Average alpha is (255 + 255 + 0 + 0) / 4, rounded to 128. Over 0xFF, red and green keep 255 -
  // 128 = 127, and blue is 128 + 127 = 255. Averaging colours without weighting them by alpha
  // would mix in the green of the transparent pixels.
  EXPECT_EQ(Bytes(sheet.At(tile.x, top), sheet.At(tile.x, top) + 3), (Bytes{127, 127, 255}));
  const uint8_t* dark = sheet.At(tile.x + kCheckerSquare, top);
  // Over 0xCC the background adds 204 * 127 / 255, about 101.6: red and green round to 102, and
  // blue is 128 + 101.6, rounded to 230.
  EXPECT_EQ(Bytes(dark, dark + 3), (Bytes{102, 102, 230}));
  // The last pixel of the 16 x 16 image. It lies equally far right and down from the corner, so it
  // has crossed as many square edges one way as the other and is on a light square again.
  const uint8_t* last = sheet.At(tile.x + 15, top + 15);
  EXPECT_EQ(Bytes(last, last + 3), (Bytes{127, 127, 255}));
}

TEST(SheetLayout, ImagesWithoutPixelsTakeOnlyTheirLabel) {
  auto image = [](uint32_t width, uint32_t height) {
    Entry entry;
    entry.header.EntryType = kImageType;
    entry.header.HeaderSize = 52;
    entry.header.ResourceId = 1;
    entry.header.BitsPerPixel = 16;
    entry.header.Width = width;
    entry.header.Height = height;
    return entry;
  };
  // The reference for the sizes below: a 0 x 0 image, whose sheet is only as high as a label
  // needs.
  const SheetLayout empty = LayOutSheet({image(0, 0)});
  // A side of 0 leaves nothing to draw, so the other side must not make the
  // sheet (and its memory) large.
  const std::vector<std::pair<uint32_t, uint32_t>> sizes = {
      {0, 100000}, {1000000, 0}, {0, 0xFFFFFFFF}, {0xFFFFFFFF, 0}};
  for (const auto& [width, height] : sizes) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    const SheetLayout layout = LayOutSheet({image(width, height)});
    // Such an image is still shown by its label and does not count as left off.
    EXPECT_EQ(layout.tiles.size(), 1u);
    EXPECT_EQ(layout.leftOff, 0u);
    // With sides up to 0xFFFFFFFF, a height taken from the header would show at once as a
    // difference from the empty image.
    EXPECT_EQ(layout.height, empty.height);
    // The width is only bounded, not compared, because the label names the size and grows with its
    // digits.
    EXPECT_LT(layout.width, 400u);
  }
}

}  // namespace
}  // namespace inspect
