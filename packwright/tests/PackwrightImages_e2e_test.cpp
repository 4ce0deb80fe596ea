// Runs the built Packwright on scripts with image entries and compares the
// package bytes, the console output and the exit status.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ImageFixtures.h"
#include "PackageBuild.h"
#include "ProcessRunner.h"
#include "TestFolder.h"

namespace {

using namespace std::string_literals;
using namespace fixtures;

// Copies by range, so zero bytes inside the data are kept.
std::string Bytes(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Low byte first: 0x1106 becomes 06 11.
std::string Rgb565(const std::vector<uint16_t>& words) {
  std::string out;
  for (uint16_t w : words) out += {char(w & 0xFF), char(w >> 8)};
  return out;
}

// Each pixel is stored as blue, green, red, alpha: 0xFF112233 becomes 33 22 11 FF.
std::string Argb8888(const std::vector<uint32_t>& argb) {
  std::string out;
  for (uint32_t c : argb)
    out += {char(c & 0xFF), char(c >> 8 & 0xFF), char(c >> 16 & 0xFF), char(c >> 24)};
  return out;
}

// The entry line and the width and height lines after it.
std::string Reported(const std::string& entryLine, uint32_t width, uint32_t height) {
  // These lines end in a bare "\n", unlike the "\r\n" of OffsetLine. An entry without a picture is
  // reported with 0 and 0.
  return entryLine + "\n    Width:" + std::to_string(width) +
         "\n    Height:" + std::to_string(height) + "\n";
}

// Ten bytes are no multiple of 4, so two zero bytes must follow when another entry comes next, and
// none when this is the last.
const std::string kTen = "0123456789";
// 3 x 2: red green blue over white black 0x112233.
const std::vector<uint32_t> kSix = {kRed, kGreen, kBlue, kWhite, kBlack, 0xFF112233};
// The last word is 0x112233 cut to its top 5, 6 and 5 bits: 2, 8 and 6, which pack into 0x1106.
const std::string kSixRgb565 = Rgb565({0xF800, 0x07E0, 0x001F, 0xFFFF, 0x0000, 0x1106});
const std::string kSixArgb = Argb8888(kSix);

// The entry headers are spelled out as bytes here, so this test does not depend on Bin or
// ImageHeader being right. The first entry's data starts at 36 + 40 = 76 (0x4C) and ends at 86
// (0x56). Two zeros bring the next header to 88, and its pixels start at 88 + 52 = 140 (0x8C).
TEST(PackwrightImagesTest, PacksTheTwoEntryExample) {
  ExpectBuild({"a 10-byte file and a 3 x 2 image",
               "1 BIN ten.bin\n2 BITMAP six.bmp\n",
               {{"ten.bin", kTen}, {"six.bmp", Bytes(Bmp24(3, 2, kSix))}},
               kPackageHeader + "\x28\0\0\0\x02\0\0\0"s + std::string(16, '\0') +
                   "\x01\0\0\0\x4C\0\0\0\x0A\0\0\0\x56\0\0\0"s + kTen + "\0\0"s +
                   "\x34\0\0\0\x01\0\0\0"s + std::string(16, '\0') +
                   "\x02\0\0\0\x8C\0\0\0\x0C\0\0\0\0\0\0\0\x03\0\0\0\x02\0\0\0\x10\0\0\0"s +
                   kSixRgb565,
               OffsetLine(36) + Reported("1   BIN  ten.bin", 0, 0) + OffsetLine(88) +
                   Reported("2   BITMAP  six.bmp", 3, 2)});
}

// Both files hold the same six pixels, so only the type word can account for a difference in the
// package. Words in mixed or small letters must work too, and are reported in capitals.
TEST(PackwrightImagesTest, TheTypeWordChoosesThePixelFormatNotTheFile) {
  const std::string png = Bytes(PngRgb(3, 2, kSix));
  const std::string bmp = Bytes(Bmp24(3, 2, kSix));
  struct Row {
    std::string word;      // as the script writes it
    std::string reported;  // in capitals
    std::string file;
    std::string pixels;
    uint32_t bitsPerPixel;
  };
  const std::vector<Row> rows = {
      {"BITMAP", "BITMAP", "six.bmp", kSixRgb565, 16},
      {"bitmaprgb565", "BITMAPRGB565", "six.bmp", kSixRgb565, 16},
      {"BITMAP", "BITMAP", "six.png", kSixRgb565, 16},
      {"png", "PNG", "six.png", kSixArgb, 32},
      {"PNG", "PNG", "six.bmp", kSixArgb, 32},
      {"BitmapArgb8888", "BITMAPARGB8888", "six.bmp", kSixArgb, 32},
  };
  for (const Row& row : rows) {
    // Six pixels take 12 bytes at 16 bits and 24 at 32. The only entry has its data at 36 + 52 =
    // 88 and a next offset of 0.
    const uint32_t size = static_cast<uint32_t>(row.pixels.size());
    ExpectBuild({row.word.c_str(),
                 "7 " + row.word + " " + row.file + "\n",
                 {{"six.png", png}, {"six.bmp", bmp}},
                 kPackageHeader + ImageHeader(7, 88, size, 0, 3, 2, row.bitsPerPixel) + row.pixels,
                 OffsetLine(36) + Reported("7   " + row.reported + "  " + row.file, 3, 2)});
  }
}

// Nine pixels of 2 bytes end at 88 + 18 = 106. That unpadded end is what the first header must
// hold as its next offset, while the second header, and the offset printed for it, are at 108.
TEST(PackwrightImagesTest, AnOddPixelCountIsPaddedBeforeTheNextHeader) {
  const std::vector<uint32_t> nine(9, kBlue);
  const std::string pixels = Rgb565(std::vector<uint16_t>(9, 0x001F));
  ExpectBuild({"3 x 3 in RGB565, then a 10-byte file",
               "1 BITMAP nine.png\n2 BIN ten.bin\n",
               {{"nine.png", Bytes(PngRgb(3, 3, nine))}, {"ten.bin", kTen}},
               kPackageHeader + ImageHeader(1, 88, 18, 106, 3, 3, 16) + pixels + "\0\0"s +
                   Bin(2, 148, 10, 0) + kTen,
               OffsetLine(36) + Reported("1   BITMAP  nine.png", 3, 3) + OffsetLine(108) +
                   Reported("2   BIN  ten.bin", 0, 0)});
}

// A picture that cannot be read or decoded does not stop the build: the status stays 0, a
// diagnostic names the script line and the file, and the entry is a header with no data. It still
// has the bits per pixel of its type word. With no data, each next offset equals the data offset,
// so the headers follow every 52 bytes: 36, 88, 140.
TEST(PackwrightImagesTest, ImagesThatDoNotDecodeAreWrittenEmpty) {
  const std::string text = "not an image";
  const std::string png = Bytes(PngRgb(16, 16, std::vector<uint32_t>(256, kRed)));
  // The cut has to fall inside a chunk, since the message expected below is the one for a chunk
  // that runs past the end.
  const std::string cutPng = png.substr(0, png.size() / 2);
  const std::vector<Build> builds = {
      {"a missing file in the middle, and at the end",
       "1 BITMAP gone.bmp\n2 PNG gone.png\n3 BITMAP gone.png\n",
       {},
       kPackageHeader + ImageHeader(1, 88, 0, 88, 0, 0, 16) +
           ImageHeader(2, 140, 0, 140, 0, 0, 32) + ImageHeader(3, 192, 0, 0, 0, 0, 16),
       OffsetLine(36) + Reported("1   BITMAP  gone.bmp", 0, 0) + OffsetLine(88) +
           Reported("2   PNG  gone.png", 0, 0) + OffsetLine(140) +
           Reported("3   BITMAP  gone.png", 0, 0),
       0,
       {"main.rc:1: gone.bmp: stored as 0 x 0: *", "main.rc:2: gone.png: stored as 0 x 0: *",
        "main.rc:3: gone.png: stored as 0 x 0: *"}},
      {"a text file and a cut-off PNG",
       "4 PNG text.png\n5 BITMAP cut.png\n",
       {{"text.png", text}, {"cut.png", cutPng}},
       kPackageHeader + ImageHeader(4, 88, 0, 88, 0, 0, 32) + ImageHeader(5, 140, 0, 0, 0, 0, 16),
       OffsetLine(36) + Reported("4   PNG  text.png", 0, 0) + OffsetLine(88) +
           Reported("5   BITMAP  cut.png", 0, 0),
       0,
       {"main.rc:1: text.png: stored as 0 x 0: not a PNG, BMP or JPEG file",
        "main.rc:2: cut.png: stored as 0 x 0: a chunk runs past the end of the file"}},
  };
  for (const Build& build : builds) ExpectBuild(build);
}

// The 5 x 4 size appears only in the console output: a BIN header has no fields for it, and the
// data is the PNG file unchanged, starting at 36 + 40 = 76.
TEST(PackwrightImagesTest, ABinaryEntryReportsTheSizeOfTheImageItHolds) {
  const std::string png = Bytes(PngRgba(5, 4, std::vector<uint32_t>(20, 0x80FF0000)));
  const uint32_t size = static_cast<uint32_t>(png.size());
  ExpectBuild({"a PNG file packed as BIN keeps its bytes",
               "9 BIN icon.png\n",
               {{"icon.png", png}},
               kPackageHeader + Bin(9, 76, size, 0) + png,
               OffsetLine(36) + Reported("9   BIN  icon.png", 5, 4)});
}

TEST(PackwrightImagesTest, TranslucentAndPalettePixels) {
  PngFile palette;
  palette.width = 2;
  palette.height = 1;
  palette.colorType = 3;
  palette.palette = {0x112233, 0xFF0000};
  // One alpha value for two colours: index 0 gets 0x40, and index 1, having none, is opaque.
  palette.transparency = {0x40};
  palette.rows = {{0, 1}};
  // The ARGB8888 entry keeps the alpha and the unscaled colour, 0x40112233. RGB565 drops the alpha
  // without blending, so the same pixel gives 0x1106, as an opaque one would. The first entry's 8
  // bytes end at 96, already a multiple of 4, so no padding comes between the two.
  ExpectBuild({"a palette PNG with transparency, in both formats",
               "1 PNG pal.png\n2 BITMAP pal.png\n",
               {{"pal.png", Bytes(Encode(palette))}},
               kPackageHeader + ImageHeader(1, 88, 8, 96, 2, 1, 32) +
                   Argb8888({0x40112233, 0xFFFF0000}) + ImageHeader(2, 148, 4, 0, 2, 1, 16) +
                   Rgb565({0x1106, 0xF800}),
               OffsetLine(36) + Reported("1   PNG  pal.png", 2, 1) + OffsetLine(96) +
                   Reported("2   BITMAP  pal.png", 2, 1)});
}

}  // namespace

// Under a small address-space limit: an image file too large for the decoder
// is not read at all, and one that cannot be read into memory fails the build
// instead of ending it with an unhandled error.
TEST(PackwrightImagesTest, LargeImageFilesUnderAMemoryLimit) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's shadow memory does not fit an address-space limit";
#endif
  if (ProgramIsWrapped()) GTEST_SKIP() << "the limit is set by a POSIX shell";
  // In KiB, the unit `ulimit -v` takes; this is 256 MiB.
  constexpr uint64_t kLimitKiB = 256 * 1024;
  struct Case {
    const char* what;
    uint64_t size;
    int status;
    std::string out;
    std::string err;
  };
  // The first file is refused for its size alone, so the build goes on and stores an empty entry
  // with status 0. The second, at 512 MiB, is twice the limit: the build must fail, and before it
  // prints any offset line.
  const std::vector<Case> cases = {
      {"beyond the decoder", uint64_t{3} << 30, 0,
       OffsetLine(36) + Reported("1   BITMAP  big.bmp", 0, 0),
       "main.rc:1: big.bmp: stored as 0 x 0: too large for the decoder (3221225472 bytes)\n"},
      {"more than memory allows", uint64_t{512} << 20, kFailureStatus, "",
       "out of memory writing the package out.pkg\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestFolder folder;
    folder.Write("main.rc", "1 BITMAP big.bmp\n");
    // The file has to exist before resize_file can extend it.
    folder.Write("big.bmp", "");
    std::filesystem::resize_file(folder.Path() / "big.bmp", c.size);  // sparse
    // The shell takes the first word after the script as $0 and the rest as "$@", so the program
    // and its arguments can be appended as they are. The limit passes on to the program through
    // exec, which also makes the status read below the program's own.
    std::vector<std::string> command = {
        "/bin/sh", "-c", "ulimit -v " + std::to_string(kLimitKiB) + " && exec \"$0\" \"$@\""};
    for (const std::string& word : ProgramCommand({"main.rc", "out.pkg"})) command.push_back(word);
    const ProcessResult result = RunProcess(command, folder.Path());
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
  }
}

// An 8000 x 8000 RGBA image needs twice 256 MB to decode: under a 400 MB
// address-space limit the decoder gives up, and the build fails with it.
TEST(PackwrightImagesTest, RunningOutOfMemoryInTheDecoderFailsTheBuild) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's shadow memory does not fit an address-space limit";
#endif
  if (ProgramIsWrapped()) GTEST_SKIP() << "the limit is set by a POSIX shell";
  // A tiny valid PNG that will claim a huge size, so the test needs no large file on disk.
  PngFile one;
  one.width = 1;
  one.height = 1;
  one.rows = {{0, 0, 0, 0}};
  std::vector<uint8_t> png = Encode(one);
  const uint8_t size[] = {0, 0, 0x1F, 0x40};  // 8000, big-endian
  // In a PNG the width is at byte 16 and the height at 20, after the 8-byte signature and the
  // length and type of the first chunk.
  for (int field : {16, 20}) std::copy(std::begin(size), std::end(size), png.begin() + field);
  TestFolder folder;
  folder.Write("main.rc", "1 BIN ten.bin\n2 PNG big.png\n");
  folder.Write("ten.bin", "0123456789");
  folder.Write("big.png", Bytes(png));
  // 409600 KiB is 419,430,400 bytes: room for one buffer of 8000 * 8000 * 4 = 256,000,000 bytes,
  // but not for two.
  std::vector<std::string> command = {"/bin/sh", "-c", "ulimit -v 409600 && exec \"$0\" \"$@\""};
  for (const std::string& word : ProgramCommand({"main.rc", "out.pkg"})) command.push_back(word);
  const ProcessResult result = RunProcess(command, folder.Path());
  // Unlike a picture that is merely broken, this one must not be stored as 0 x 0 with status 0.
  EXPECT_EQ(result.status, kFailureStatus);
  // The entry before the failure is reported in full; the failing image must not get even its
  // offset line.
  EXPECT_EQ(result.out, OffsetLine(36) + Reported("1   BIN  ten.bin", 0, 0));
  EXPECT_EQ(result.err, "main.rc:2: big.png: out of memory decoding the image\n");
}
