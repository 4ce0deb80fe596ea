// The Windows builder under wine and the Linux builder, run on the same script
// and files, must write the same package byte for byte and print the same
// report, the Windows one in the C runtime's text mode.
//
// Environment: PACKWRIGHT_LINUX_CMD (the Linux builder), PACKWRIGHT_CMD (the
// .exe) and PACKWRIGHT_WRAPPER (what starts it), as wine-session.sh sets them.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ImageFixtures.h"
#include "ImageWriters.h"
#include "ProcessRunner.h"
#include "TestFolder.h"

namespace {

using Bytes = std::string;

// Distinct colours (0xAARRGGBB) with every alpha from opaque to transparent.
std::vector<uint32_t> Pattern(uint32_t width, uint32_t height, bool withAlpha) {
  std::vector<uint32_t> pixels;
  for (uint32_t i = 0; i < width * height; ++i) {
    const uint32_t alpha = withAlpha ? (255 - (i * 37) % 256) : 255;
    const uint32_t red = (i * 53) & 0xFF, green = (255 - i * 29) & 0xFF, blue = (i * 91 + 7) & 0xFF;
    pixels.push_back(alpha << 24 | red << 16 | green << 8 | blue);
  }
  return pixels;
}

Bytes AsBytes(const std::vector<uint8_t>& bytes) { return Bytes(bytes.begin(), bytes.end()); }

Bytes Bmp24(uint32_t width, uint32_t height, const std::vector<uint32_t>& argb) {
  return AsBytes(fixtures::Bmp24(static_cast<int32_t>(width), static_cast<int32_t>(height), argb));
}

Bytes Png(uint32_t width, uint32_t height, const std::vector<uint32_t>& argb) {
  return AsBytes(fixtures::PngRgba(width, height, argb));
}

Bytes Jpeg(uint32_t width, uint32_t height, const std::vector<uint32_t>& argb) {
  std::vector<uint8_t> rgba;
  for (uint32_t pixel : argb) {
    for (int shift : {16, 8, 0, 24}) rgba.push_back(static_cast<uint8_t>(pixel >> shift));
  }
  std::vector<uint8_t> jpeg;
  fixtures::WriteJpeg(width, height, rgba.data(), &jpeg);
  return AsBytes(jpeg);
}

// A BMP with colour masks in (or after) a header of `infoSize` bytes, rows
// top first.
Bytes BmpMasks(uint16_t bits, uint32_t infoSize, std::array<uint32_t, 4> masks, uint32_t width,
               uint32_t height, const std::vector<uint32_t>& argb) {
  fixtures::BmpFile bmp;
  bmp.width = static_cast<int32_t>(width);
  bmp.height = -static_cast<int32_t>(height);
  bmp.bits = bits;
  bmp.compression = 3;
  bmp.infoSize = infoSize;
  bmp.masks = masks;
  bmp.pixels = fixtures::BmpRows(bmp.width, bmp.height, bits, argb);
  return AsBytes(fixtures::Encode(bmp));
}

// A 24-bit BMP header with no pixels after it, claiming `width` x `height`.
Bytes BmpHeaderAlone(int32_t width, int32_t height) {
  fixtures::BmpFile bmp;
  bmp.width = width;
  bmp.height = height;
  return AsBytes(fixtures::Encode(bmp));
}

// A PNG of `colorType` and `depth` whose rows use every filter in turn, its
// stream split over several IDAT chunks.
Bytes FilteredPng(uint8_t colorType, uint8_t depth, std::vector<uint8_t> transparency) {
  fixtures::PngFile png;
  png.width = 7;
  png.height = 6;
  png.colorType = colorType;
  png.bitDepth = depth;
  const int channels[] = {1, 0, 3, 1, 2, 0, 4};
  const size_t rowBytes = (size_t{png.width} * depth * channels[colorType] + 7) / 8;
  for (uint32_t y = 0; y < png.height; ++y) {
    std::vector<uint8_t> row(rowBytes);
    for (size_t i = 0; i < rowBytes; ++i) row[i] = static_cast<uint8_t>(y * 41 + i * 13 + i * i);
    png.rows.push_back(row);
  }
  if (colorType == 3) {
    for (uint32_t i = 0; i < (1u << depth); ++i) png.palette.push_back(i * 0x3F1D07 + 0x0A0B0C);
  }
  png.transparency = std::move(transparency);
  png.filters = {0, 1, 2, 3, 4, 4};
  png.idatSize = 9;
  return AsBytes(fixtures::Encode(png));
}

// A PNG whose stream ends in a wrong Adler-32, which the decoder ignores.
Bytes PngWrongAdler() {
  Bytes png = Png(4, 3, Pattern(4, 3, true));
  const size_t iend = png.size() - 12;
  png[iend - 5] = static_cast<char>(png[iend - 5] ^ 0x5A);  // the Adler-32's last byte
  return png;
}

struct File {
  std::string name;
  Bytes bytes;
};

// The malformed deflate forms, each in a PNG of its own, and a script that
// packs each both ways: on Linux libdeflate reads some of them otherwise than
// the decoder, which the Windows build inflates with.
const std::vector<fixtures::DeflateForm>& DeflateForms() {
  static const std::vector<fixtures::DeflateForm> forms = fixtures::MalformedDeflateForms();
  return forms;
}
std::string DeflateName(size_t i) { return "deflate" + std::to_string(i) + ".png"; }
Bytes DeflateScript() {
  Bytes script;
  for (size_t i = 0; i < DeflateForms().size(); ++i) {
    script += std::to_string(2 * i) + " PNG " + DeflateName(i) + "\n";
    script += std::to_string(2 * i + 1) + " BITMAP " + DeflateName(i) + "\n";
  }
  return script;
}

// Every file a case may name; names stay ASCII, as wine maps other names
// through the ANSI code page.
std::vector<File> Files() {
  std::vector<File> files = {
      {"font.bin", Bytes("0123456789")},
      {"empty.bin", Bytes()},
      {"beep.wav", Bytes("RIFF\x04\0\0\0WAVE\0\x01\x02", 15)},
      {"logo.bmp", Bmp24(3, 2, Pattern(3, 2, false))},
      {"odd.bmp", Bmp24(3, 3, Pattern(3, 3, false))},
      {"res/warn.png", Png(5, 4, Pattern(5, 4, true))},
      {"res/arrow.png", Png(1, 7, Pattern(1, 7, true))},
      {"notes.txt", Bytes("not an image\r\n")},
      {"photo.jpg", Jpeg(9, 6, Pattern(9, 6, false))},
      {"masks.bmp", BmpMasks(16, 56, {0xF800, 0x07E0, 0x001F, 0}, 3, 2, Pattern(3, 2, false))},
      {"short.bmp", BmpHeaderAlone(64, 64)},
      {"flat.bmp", BmpHeaderAlone(0, 3)},
      {"grey4.png", FilteredPng(0, 4, {0, 5})},
      {"rgb16.png", FilteredPng(2, 16, {0, 41, 0, 13, 0, 26})},
      {"palette2.png", FilteredPng(3, 2, {0x00, 0x80})},
      {"rgba8.png", FilteredPng(6, 8, {})},
      {"adler.png", PngWrongAdler()},
      {"masks32.bmp",
       BmpMasks(32, 124, {0xFF, 0xFF00, 0xFF0000, 0xFF000000}, 3, 2, Pattern(3, 2, true))},
  };
  for (size_t i = 0; i < DeflateForms().size(); ++i) {
    files.push_back({DeflateName(i), AsBytes(fixtures::GreyRowOf(DeflateForms()[i]))});
  }
  return files;
}

struct Case {
  const char* name;
  Bytes script;
  // The status both builders must end with, so that two equal failures
  // cannot pass for a comparison.
  int status = 0;
  std::vector<std::string> args = {"main.rc", "out.pkg"};
};

constexpr int kFailed = 255;  // exit status -1 as the shell sees it

std::vector<Case> Cases() {
  return {
      {"every kind of entry",
       "; boot screens\r\n"
       "\r\n"
       "100 BITMAP logo.bmp\r\n"
       "101   bitmapargb8888   res\\warn.png\r\n"
       "0x20 BIN font.bin spare words\r\n"
       "007 Wav beep.wav\n"
       "-1 PNG res\\arrow.png\n"
       "5 BIN missing.bin\n"
       "100 bin dup.bin\n"
       "  103 BIN empty.bin\n"
       "104 bitmaprgb565 res\\warn.png\n"
       "105 png logo.bmp\n"
       "106 BITMAP odd.bmp\n"
       "107 BITMAP notes.txt\n"
       "108 BITMAP missing.bmp\n"
       "109 BIN logo.bmp\n"
       "4294967295 WAV res\\arrow.png\n"
       "111 PNG photo.jpg\n"
       "112 BITMAP masks.bmp\n"
       "110 BIN gone.bin"},
      {"a UTF-8 script with its byte order mark",
       "\xEF\xBB\xBF"
       "1 BIN font.bin\n2 PNG photo.jpg\n"},
      {"a UTF-8 script with its byte order mark before CR LF lines",
       "\xEF\xBB\xBF\r\n; boot\r\n3 BITMAP masks.bmp\r\n4 BIN font.bin\r\n"},
      {"a UTF-16 script, little-endian",
       Bytes("\xFF\xFE"
             "1\0 \0B\0I\0N\0 \0a\0\n\0",
             18),
       kFailed},
      {"a UTF-16 script, big-endian",
       Bytes("\xFE\xFF"
             "\0"
             "1\0 \0B\0I\0N\0 \0a\0\n",
             18),
       kFailed},
      {"PNGs of every kind of row and BMPs with masks",
       "1 BITMAP grey4.png\n2 PNG grey4.png\n3 PNG rgb16.png\n4 BITMAP palette2.png\n"
       "5 PNG palette2.png\n6 PNG rgba8.png\n7 BITMAP rgba8.png\n8 PNG adler.png\n"
       "9 PNG masks32.bmp\n10 BITMAP masks32.bmp\n"},
      {"PNGs of malformed deflate streams", DeflateScript()},
      {"BMPs cut short and without width", "1 BITMAP short.bmp\n2 PNG flat.bmp\n3 BIN font.bin\n"},
      {"the package would overwrite an input",
       "1 BIN font.bin\n",
       kFailed,
       {"main.rc", "font.bin"}},
      {"the package would overwrite the script",
       "1 BIN font.bin\n",
       kFailed,
       {"main.rc", "main.rc"}},
      {"unknown type word ends the build",
       "1 BIN font.bin\n2 BITMAP odd.bmp\n3 BIN2 font.bin\n4 BIN font.bin\n", kFailed},
      {"empty script", ""},
      {"only missing raw files", "1 BIN a.bin\n2 WAV b.wav\n"},
      {"package cannot be created", "1 BIN font.bin\n", kFailed, {"main.rc", "nofolder/out.pkg"}},
      {"script cannot be opened", "1 BIN font.bin\n", kFailed, {"nothere.rc", "out.pkg"}},
      {"no arguments", "1 BIN font.bin\n", 0, {}},
      {"three arguments", "1 BIN font.bin\n", 0, {"main.rc", "out.pkg", "extra"}},
  };
}

// One side's run in a folder of its own, made from the same files.
struct Side {
  std::unique_ptr<TestFolder> folder = std::make_unique<TestFolder>();
  ProcessResult result;
  Bytes package;
};

class SamePackage : public ::testing::Test {
 protected:
  void SetUp() override {
    linux_ = EnvironmentValue("PACKWRIGHT_LINUX_CMD");
    exe_ = EnvironmentValue("PACKWRIGHT_CMD");
    wrapper_ = EnvironmentValue("PACKWRIGHT_WRAPPER");
    // Without both builders this test proves nothing, so it fails.
    ASSERT_FALSE(linux_.empty()) << "PACKWRIGHT_LINUX_CMD is not set";
    ASSERT_FALSE(exe_.empty()) << "PACKWRIGHT_CMD is not set; run through wine-session.sh";
  }

  static Side RunSide(const Case& c, const std::vector<std::string>& command) {
    Side side;
    for (const File& file : Files()) side.folder->Write(file.name, file.bytes);
    side.folder->Write("main.rc", c.script);
    // Longer than any package here, so a package that is not truncated shows.
    side.folder->Write("out.pkg", Bytes(4096, '\xEE'));
    std::vector<std::string> argv = command;
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    side.result = RunProcess(argv, side.folder->Path());
    side.package = side.folder->Read("out.pkg");
    return side;
  }

  Side OnLinux(const Case& c) const { return RunSide(c, {linux_}); }
  // The wrapper is one program here, wine-exec.sh.
  Side OnWindows(const Case& c) const {
    return RunSide(c, wrapper_.empty() ? std::vector<std::string>{exe_}
                                       : std::vector<std::string>{wrapper_, exe_});
  }

  std::string linux_, exe_, wrapper_;
};

TEST_F(SamePackage, BothBuildersWriteTheSameBytes) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const Side onLinux = OnLinux(c);
    const Side onWindows = OnWindows(c);
    EXPECT_EQ(onLinux.result.status, c.status);
    EXPECT_EQ(onWindows.result.status, c.status);
    EXPECT_EQ(onWindows.result.out, TextModeOutput(onLinux.result.out));
    // The reasons on standard error name system messages, which differ; wine
    // must add nothing of its own.
    EXPECT_EQ(onWindows.result.err.empty(), onLinux.result.err.empty())
        << "from the .exe: " << onWindows.result.err << "\nfrom Linux: " << onLinux.result.err;
    EXPECT_TRUE(onWindows.package == onLinux.package)
        << "packages differ: " << onWindows.package.size() << " bytes from the .exe, "
        << onLinux.package.size() << " from Linux";
  }
}

// Names outside ASCII reach the console in code page 936 on Windows; the
// package does not hold names, so it stays the same.
TEST_F(SamePackage, NamesReachTheConsoleInCodePage936) {
  // "ni hao" and "hao" in GBK; neither file exists.
  const Case c{"names in code page 936",
               "1 BIN \xC4\xE3\xBA\xC3.bin\n2 BITMAP \xBA\xC3.bmp\n3 BIN font.bin\n"};
  const Side onLinux = OnLinux(c);
  const Side onWindows = OnWindows(c);
  EXPECT_EQ(onWindows.result.status, 0);
  EXPECT_EQ(onWindows.result.out,
            "Open \xC4\xE3\xBA\xC3.binFailed\r\n"
            "Current File Offset[36]\r\r\n"
            "2   BITMAP  \xBA\xC3.bmp\r\n"
            "    Width:0\r\n"
            "    Height:0\r\n"
            "Current File Offset[88]\r\r\n"
            "3   BIN  font.bin\r\n"
            "    Width:0\r\n"
            "    Height:0\r\n");
  EXPECT_TRUE(onWindows.package == onLinux.package);
}

}  // namespace
