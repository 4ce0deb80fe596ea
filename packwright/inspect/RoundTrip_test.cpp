// Packages made by the real builder, read back with packinspect.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "PackageWalk.h"
#include "Pixels.h"
#include "Png.h"
#include "TestPackage.h"

namespace inspect {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::RunResult;
using test::TempDir;

// Byte i is seed + 7 * i modulo 256, so Pattern(3, 5) gives 5, 12, 19. Since 7 is odd, 256 bytes
// in a row are all different, and a shifted or cut copy does not compare equal.
Bytes Pattern(size_t count, uint8_t seed) {
  Bytes bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
  return bytes;
}

// Both tools run with dir_ as their directory, so the bare file names in scripts and arguments
// meet the files the tests write there.
class RoundTrip : public ::testing::Test {
 protected:
  // The status is left to the caller to check, because one test needs the builder to fail.
  RunResult Pack(const std::string& script) {
    test::WriteFile(dir_ / "pack.rc", Bytes(script.begin(), script.end()));
    return test::Run(PACKWRIGHT_BINARY, {"pack.rc", "pack.pkg"}, dir_.path());
  }
  RunResult Inspect(const std::vector<std::string>& args) {
    return test::Run(PACKINSPECT_BINARY, args, dir_.path());
  }

  TempDir dir_;
};

TEST_F(RoundTrip, RawEntriesComeBackByteForByte) {
  struct File {
    const char* name;
    uint32_t id;
    const char* type;
    size_t size;  // 0 for a file that is not there
    // The suffix in "1-5.bin" tells a second use of ResourceId 1 apart. It is that entry's number
    // counted from 0: gone.bin takes no number, so g.bin is entry 5 and not 6.
    const char* extracted;
  };
  // Lengths around multiples of 4 give every amount of padding; a missing
  // file in the middle and at the end is left out of the chain.
  const std::vector<File> files = {
      {"a.bin", 1, "BIN", 10, "1.bin"},  {"b.wav", 2, "wav", 1, "2.wav"},
      {"c.bin", 3, "BIN", 8, "3.bin"},   {"gone.bin", 4, "BIN", 0, nullptr},
      {"e.bin", 5, "bin", 7, "5.bin"},   {"f.wav", 6, "WAV", 3, "6.wav"},
      {"g.bin", 1, "BIN", 16, "1-5.bin"}, {"last.bin", 9, "BIN", 0, nullptr},
  };
  std::string script = "; fixture\n";
  for (size_t i = 0; i < files.size(); ++i) {
    const File& f = files[i];
    script += std::to_string(f.id) + " " + f.type + " " + f.name + "\n";
    // The index as seed gives each file other contents, so data attached to the wrong entry would
    // show. A file of size 0 is named in the script but never written.
    if (f.size != 0) test::WriteFile(dir_ / f.name, Pattern(f.size, static_cast<uint8_t>(i)));
  }
  ASSERT_EQ(Pack(script).status, 0);

  RunResult result = Inspect({"verify", "pack.pkg"});
  EXPECT_EQ(result.status, 0) << result.out;
  // Eight files are named and two are missing, which leaves 6 entries. rfind with position 0
  // matches only at the start, so the rest of the line may vary.
  EXPECT_EQ(result.out.rfind("pack.pkg: ok, 6 entries, ", 0), 0u) << result.out;

  result = Inspect({"extract", "-o", "out", "pack.pkg"});
  EXPECT_EQ(result.status, 0) << result.err;
  for (const File& f : files) {
    if (f.extracted == nullptr) continue;
    SCOPED_TRACE(f.name);
    EXPECT_EQ(test::ReadFile(dir_ / "out" / f.extracted), test::ReadFile(dir_ / f.name));
  }
}

TEST_F(RoundTrip, EmptyScriptGivesAnEmptyButSoundPackage) {
  ASSERT_EQ(Pack("; nothing\n").status, 0);
  const RunResult result = Inspect({"list", "--json", "pack.pkg"});
  EXPECT_EQ(result.status, 0);
  // With no entries the package is 36 bytes long, the same offset at which entry 0 starts in a
  // package that has one.
  EXPECT_EQ(result.out, "{\"package\":\"pack.pkg\",\"entries\":[],\"size\":36,\"problems\":[]}\n");
}

TEST_F(RoundTrip, UnknownTypeWordLeavesAPackageThatVerifyRejects) {
  test::WriteFile(dir_ / "a.bin", Pattern(5, 1));
  // The first line is good and the second has the bad type word, so the builder fails after it has
  // already written an entry.
  ASSERT_NE(Pack("1 BIN a.bin\n2 BIN2 a.bin\n").status, 0);
  const RunResult result = Inspect({"verify", "pack.pkg"});
  EXPECT_EQ(result.status, 1);
  // Entry 0 was linked to a successor that never came, so its NextOffset leads to the end of the
  // file instead of being 0.
  EXPECT_NE(result.out.find("entry 0 at offset 36 (ResourceId 1): NextOffset 81 reaches the end "
                            "of the file; the last entry must have NextOffset 0\n"),
            std::string::npos)
      << result.out;
}

TEST_F(RoundTrip, BundledExamplePassesVerifyAndShowsItsImages) {
  const fs::path package = dir_ / "example.pkg";
  // The builder runs in EXAMPLES_DIR so that the names inside example.rc resolve, while the
  // package path built from dir_ puts the result in the temporary directory.
  ASSERT_EQ(test::Run(PACKWRIGHT_BINARY, {"example.rc", package.string()}, EXAMPLES_DIR).status, 0);
  RunResult result = Inspect({"verify", "example.pkg"});
  EXPECT_EQ(result.status, 0) << result.out;
  result = Inspect({"list", "--json", "example.pkg"});
  EXPECT_EQ(result.status, 0);
  size_t images = 0;
  // The expected number is counted from the JSON listing instead of being fixed here, so the
  // example can gain or lose images without a change to this test.
  for (size_t at = result.out.find("\"kind\":\"image\""); at != std::string::npos;
       at = result.out.find("\"kind\":\"image\"", at + 1)) {
    ++images;
  }
  result = Inspect({"sheet", "example.pkg"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "example-sheet.png (" + std::to_string(images) +
                            (images == 1 ? " image)\n" : " images)\n"));
  EXPECT_GT(test::LoadPng(dir_ / "example-sheet.png").width, 0);
}

// An RGB picture as a 24-bit bottom-up BMP, the usual kind.
Bytes Bmp24(const Picture& rgb) {
  // BMP rows are padded to a multiple of 4 bytes: 3 pixels take 9 bytes, stored as 12.
  const uint32_t rowSize = (rgb.width * 3 + 3) & ~3u;
  const uint32_t pixelBytes = rowSize * rgb.height;
  // The 54 bytes are the 14-byte file header and the 40-byte info header. Starting from zeros also
  // sets the row padding and the compression field, where 0 means uncompressed.
  Bytes bmp(54 + pixelBytes, 0);
  bmp[0] = 'B';
  bmp[1] = 'M';
  test::Poke32(bmp, 2, static_cast<uint32_t>(bmp.size()));
  test::Poke32(bmp, 10, 54);
  test::Poke32(bmp, 14, 40);
  test::Poke32(bmp, 18, rgb.width);
  // A positive height is what marks the rows as bottom-up.
  test::Poke32(bmp, 22, rgb.height);
  bmp[26] = 1;   // planes
  bmp[28] = 24;  // bits per pixel
  test::Poke32(bmp, 34, pixelBytes);
  for (uint32_t y = 0; y < rgb.height; ++y) {
    // The top row goes last: in a picture 3 rows high with 12-byte rows, y = 0 lands at 54 + 2 *
    // 12 = 78.
    uint8_t* row = &bmp[54 + size_t{rgb.height - 1 - y} * rowSize];
    for (uint32_t x = 0; x < rgb.width; ++x) {
      const uint8_t* in = &rgb.pixels[(size_t{y} * rgb.width + x) * 3];
      // BMP stores blue, green, red.
      row[x * 3] = in[2];
      row[x * 3 + 1] = in[1];
      row[x * 3 + 2] = in[0];
    }
  }
  return bmp;
}

// What an 8-bit colour becomes after RGB565 and back: the builder keeps the
// top bits, the inspector repeats them into the low ones.
std::array<uint8_t, 3> Through565(const uint8_t* rgb) {
  // 0x11 0x22 0x33 keeps 2, 8 and 6 in its 5, 6 and 5 bits, which pack into 0x1106.
  const auto word = static_cast<uint16_t>((rgb[0] >> 3) << 11 | (rgb[1] >> 2) << 5 | rgb[2] >> 3);
  return ExpandRgb565(word);
}

TEST_F(RoundTrip, ImagesComeBackAsTheirPixels) {
  // 3 x 3: primaries, white, black, 0x11 0x22 0x33 and a few colours whose
  // low bits the RGB565 entries lose.
  Picture rgb(3, 3, 3);
  rgb.pixels = {255, 0, 0,    0, 255, 0,    0, 0, 255,     //
                255, 255, 255, 0, 0, 0,      0x11, 0x22, 0x33,  //
                0x80, 0x80, 0x80, 0xFC, 0xFE, 0xFC, 0x0F, 0x07, 0x0F};
  // 2 x 2 with straight alpha, a colour kept under alpha 0 too.
  Picture rgba(2, 2, 4);
  rgba.pixels = {0x11, 0x22, 0x33, 0xFF, 0xAA, 0xBB, 0xCC, 0x00,  //
                 0xFF, 0xFF, 0xFF, 0x80, 0x01, 0x02, 0x03, 0x40};
  test::WriteFile(dir_ / "opaque.bmp", Bmp24(rgb));
  ASSERT_TRUE(WritePng(dir_ / "alpha.png", rgba));
  ASSERT_EQ(Pack("1 BITMAP opaque.bmp\n"
                 "2 PNG alpha.png\n"
                 "3 BITMAPARGB8888 opaque.bmp\n"
                 "4 BITMAPRGB565 alpha.png\n"
                 "5 BITMAP missing.bmp\n")
                .status,
            0);

  RunResult result = Inspect({"verify", "pack.pkg"});
  EXPECT_EQ(result.status, 0) << result.out;
  result = Inspect({"extract", "-o", "out", "pack.pkg"});
  EXPECT_EQ(result.status, 0) << result.err;
  // Unlike a missing raw file, a missing bitmap still gets an entry, here number 4 counted from 0,
  // and extract reports it without failing.
  EXPECT_NE(result.out.find("entry 4 (ResourceId 5): empty image, nothing written\n"),
            std::string::npos)
      << result.out;

  struct Expected {
    const char* file;
    const Picture& source;
    int channels;  // of the extracted PNG
  };
  // RGB565 entries come back with 3 channels and ARGB8888 ones with 4, whatever the source had. So
  // 3.png gains an alpha channel and 4.png loses one.
  const std::vector<Expected> expected = {
      {"1.png", rgb, 3}, {"2.png", rgba, 4}, {"3.png", rgb, 4}, {"4.png", rgba, 3}};
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.file);
    const test::LoadedPng png = test::LoadPng(dir_ / "out" / e.file);
    // These are ASSERTs because the loop below indexes png.pixels by the source's size; going on
    // after a mismatch could read past the end.
    ASSERT_EQ(png.width, static_cast<int>(e.source.width));
    ASSERT_EQ(png.height, static_cast<int>(e.source.height));
    ASSERT_EQ(png.channels, e.channels);
    for (size_t i = 0; i < size_t{e.source.width} * e.source.height; ++i) {
      SCOPED_TRACE(i);
      // Source and output advance by their own channel counts, which differ for 3.png and 4.png.
      const uint8_t* in = &e.source.pixels[i * static_cast<size_t>(e.source.channels)];
      const uint8_t* out = &png.pixels[i * static_cast<size_t>(png.channels)];
      if (png.channels == 3) {
        // Alpha is dropped and not blended in: the pixel 0xAA 0xBB 0xCC with alpha 0 must still
        // come back as that colour, less its low bits.
        const auto want = Through565(in);
        EXPECT_EQ((Bytes{out[0], out[1], out[2]}), (Bytes{want[0], want[1], want[2]}));
      } else {
        // A source without alpha must come back fully opaque.
        const uint8_t alpha = e.source.channels == 4 ? in[3] : 0xFF;
        EXPECT_EQ((Bytes{out[0], out[1], out[2], out[3]}), (Bytes{in[0], in[1], in[2], alpha}));
      }
    }
  }
}

}  // namespace
}  // namespace inspect
