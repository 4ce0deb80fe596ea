// Packages made by the real builder, read back with packinspect.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "ImageFixtures.h"
#include "InspectTest.h"
#include "PackageBytes.h"
#include "PixelRules.h"
#include "Pixels.h"
#include "ProcessRunner.h"
#include "TestFolder.h"

namespace inspect {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

// Bytes step by 7 and wrap at 256, so Pattern(3, 254) gives 254, 5, 12. Different seeds give
// different bytes at the same index, which shows up contents swapped between files.
Bytes Pattern(size_t count, uint8_t seed) {
  Bytes bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
  return bytes;
}

class RoundTrip : public ::testing::Test {
 protected:
  ProcessResult Pack(const std::string& script) {
    dir_.Write("pack.rc", script);
    return RunProcess({PACKWRIGHT_BINARY, "pack.rc", "pack.pkg"}, dir_.Path());
  }
  ProcessResult Inspect(const std::vector<std::string>& args) {
    return test::RunPackinspect(args, dir_.Path());
  }

  TestFolder dir_;
};

TEST_F(RoundTrip, RawEntriesComeBackByteForByte) {
  struct File {
    const char* name;
    uint32_t id;
    const char* type;
    size_t size;  // 0 for a file that is not there
    // The ResourceId with an ending chosen by type, or null when nothing is extracted. g.bin
    // repeats ResourceId 1, so its name adds its index in the package: a, b, c, e and f take 0 to
    // 4 and the missing gone.bin takes none, which makes it 1-5.bin.
    const char* extracted;
  };
  // Lengths around multiples of 4 give every amount of padding; a missing
  // file in the middle and at the end is left out of the chain.
  const std::vector<File> files = {
      {"a.bin", 1, "BIN", 10, "1.bin"},   {"b.wav", 2, "wav", 1, "2.wav"},
      {"c.bin", 3, "BIN", 8, "3.bin"},    {"gone.bin", 4, "BIN", 0, nullptr},
      {"e.bin", 5, "bin", 7, "5.bin"},    {"f.wav", 6, "WAV", 3, "6.wav"},
      {"g.bin", 1, "BIN", 16, "1-5.bin"}, {"last.bin", 9, "BIN", 0, nullptr},
  };
  std::string script = "; fixture\n";
  for (size_t i = 0; i < files.size(); ++i) {
    const File& f = files[i];
    script += std::to_string(f.id) + " " + f.type + " " + f.name + "\n";
    if (f.size != 0) dir_.Write(f.name, Pattern(f.size, static_cast<uint8_t>(i)));
  }
  ASSERT_EQ(Pack(script).status, 0);

  ProcessResult result = Inspect({"verify", "pack.pkg"});
  EXPECT_EQ(result.status, 0) << result.out;
  // rfind from position 0 can match at the start of the text alone, so this checks a prefix and
  // leaves the package size open.
  EXPECT_EQ(result.out.rfind("pack.pkg: ok, 6 entries, ", 0), 0u) << result.out;

  result = Inspect({"extract", "-o", "out", "pack.pkg"});
  EXPECT_EQ(result.status, 0) << result.err;
  for (const File& f : files) {
    if (f.extracted == nullptr) continue;
    SCOPED_TRACE(f.name);
    EXPECT_EQ(dir_.ReadBytes(std::filesystem::path("out") / f.extracted), dir_.ReadBytes(f.name));
  }
}

TEST_F(RoundTrip, EmptyScriptGivesAnEmptyButSoundPackage) {
  ASSERT_EQ(Pack("; nothing\n").status, 0);
  const ProcessResult result = Inspect({"list", "--json", "pack.pkg"});
  EXPECT_EQ(result.status, 0);
  // Without entries just the 36 bytes of the header are left, the offset at which a first entry
  // would start.
  EXPECT_EQ(result.out, "{\"package\":\"pack.pkg\",\"entries\":[],\"size\":36,\"problems\":[]}\n");
}

TEST_F(RoundTrip, UnknownTypeWordLeavesAPackageThatVerifyRejects) {
  dir_.Write("a.bin", Pattern(5, 1));
  ASSERT_NE(Pack("1 BIN a.bin\n2 BIN2 a.bin\n").status, 0);
  const ProcessResult result = Inspect({"verify", "pack.pkg"});
  EXPECT_EQ(result.status, 1);
  // The first script line is packed before BIN2 stops the build. Its entry starts at 36 with 40
  // bytes of header and 5 of data, so 36 + 40 + 5 = 81 is both its NextOffset and the file size. A
  // finished package ends its chain with 0 instead.
  EXPECT_NE(result.out.find("entry 0 at offset 36 (ResourceId 1): NextOffset 81 reaches the end "
                            "of the file; the last entry must have NextOffset 0\n"),
            std::string::npos)
      << result.out;
}

TEST_F(RoundTrip, BundledExamplePassesVerifyAndShowsItsImages) {
  const fs::path package = dir_.Path() / "example.pkg";
  // The working directory is EXAMPLES_DIR so that the script finds its images, while the package
  // goes to the test folder, where Inspect() looks for it.
  ASSERT_EQ(RunProcess({PACKWRIGHT_BINARY, "example.rc", package.string()}, EXAMPLES_DIR).status,
            0);
  ProcessResult result = Inspect({"verify", "example.pkg"});
  EXPECT_EQ(result.status, 0) << result.out;
  result = Inspect({"list", "--json", "example.pkg"});
  EXPECT_EQ(result.status, 0);
  size_t images = 0;
  // Searching on from at + 1 counts each match once. The count comes from the package itself, so
  // the example can gain images without a change here.
  for (size_t at = result.out.find("\"kind\":\"image\""); at != std::string::npos;
       at = result.out.find("\"kind\":\"image\"", at + 1)) {
    ++images;
  }
  result = Inspect({"sheet", "example.pkg"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "example-sheet.png (" + std::to_string(images) +
                            (images == 1 ? " image)\n" : " images)\n"));
  EXPECT_GT(test::LoadPng(dir_.Path() / "example-sheet.png").width, 0);
}

// What an 8-bit colour becomes after RGB565 and back: the builder keeps the
// top bits, the inspector repeats them into the low ones.
std::array<uint8_t, 3> Through565(const uint8_t* rgb) {
  // Shifts bind tighter than |, so the three fields need no more brackets. 0x11 0x22 0x33 becomes
  // 2, 8 and 6, word 0x1106, and comes back as 0x10 0x20 0x31.
  const auto word = static_cast<uint16_t>((rgb[0] >> 3) << 11 | (rgb[1] >> 2) << 5 | rgb[2] >> 3);
  return package::UnpackRgb565(word);
}

TEST_F(RoundTrip, ImagesComeBackAsTheirPixels) {
  // 3 x 3, as 0xAARRGGBB: primaries, white, black, 0x11 0x22 0x33 and a few
  // colours whose low bits the RGB565 entries lose.
  const std::vector<uint32_t> opaque = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF, 0xFF000000,
                                        0xFF112233, 0xFF808080, 0xFFFCFEFC, 0xFF0F070F};
  // 2 x 2 with straight alpha, a colour kept under alpha 0 too.
  const std::vector<uint32_t> translucent = {0xFF112233, 0x00AABBCC, 0x80FFFFFF, 0x40010203};
  dir_.Write("opaque.bmp", fixtures::Bmp24(3, 3, opaque));
  dir_.Write("alpha.png", fixtures::PngRgba(2, 2, translucent));
  // Entries 3 and 4 swap the pairing of 1 and 2: the opaque BMP gets an alpha channel and the
  // translucent PNG loses its own.
  ASSERT_EQ(Pack("1 BITMAP opaque.bmp\n"
                 "2 PNG alpha.png\n"
                 "3 BITMAPARGB8888 opaque.bmp\n"
                 "4 BITMAPRGB565 alpha.png\n"
                 "5 BITMAP missing.bmp\n")
                .status,
            0);

  ProcessResult result = Inspect({"verify", "pack.pkg"});
  EXPECT_EQ(result.status, 0) << result.out;
  result = Inspect({"extract", "-o", "out", "pack.pkg"});
  EXPECT_EQ(result.status, 0) << result.err;
  // Unlike a missing raw file, a missing image keeps its place in the chain as an entry without
  // pixels, index 4 here. Extract reports it and still ends with status 0.
  EXPECT_NE(result.out.find("entry 4 (ResourceId 5): empty image, nothing written\n"),
            std::string::npos)
      << result.out;

  struct Expected {
    const char* file;
    const std::vector<uint32_t>& argb;
    int channels;  // of the extracted PNG: RGB for RGB565 entries
  };
  const std::vector<Expected> expected = {{"1.png", opaque, 3},
                                          {"2.png", translucent, 4},
                                          {"3.png", opaque, 4},
                                          {"4.png", translucent, 3}};
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.file);
    const test::LoadedPng png = test::LoadPng(dir_.Path() / "out" / e.file);
    const int side = e.argb.size() == 9 ? 3 : 2;
    // These are assertions, not expectations: the pixel offsets below rest on the size and channel
    // count, and a mismatch could index past the loaded pixels.
    ASSERT_EQ(png.width, side);
    ASSERT_EQ(png.height, side);
    ASSERT_EQ(png.channels, e.channels);
    for (size_t i = 0; i < e.argb.size(); ++i) {
      SCOPED_TRACE(i);
      const uint32_t c = e.argb[i];
      // Reorders 0xAARRGGBB into the R, G, B, A order of the PNG: 0x80FFFFFF gives FF FF FF 80.
      const uint8_t in[4] = {static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8),
                             static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 24)};
      const uint8_t* out = &png.pixels[i * static_cast<size_t>(png.channels)];
      if (png.channels == 3) {
        // Alpha is dropped without blending, so 0x00AABBCC must come back as its own colour after
        // RGB565, not as black.
        const auto want = Through565(in);
        EXPECT_EQ((Bytes{out[0], out[1], out[2]}), (Bytes{want[0], want[1], want[2]}));
      } else {
        EXPECT_EQ((Bytes{out[0], out[1], out[2], out[3]}), (Bytes{in[0], in[1], in[2], in[3]}));
      }
    }
  }
}

}  // namespace
}  // namespace inspect
