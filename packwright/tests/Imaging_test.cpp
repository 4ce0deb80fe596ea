/*
 * Builds image files from known pixels, writes them to a test folder and checks what the imaging
 * functions return for them. Most tests go through ConvertFile, which asks for the size, allocates
 * buffers to match and runs both conversions; ExpectImage or ExpectUndecodable then judges the
 * result. Expected colours are 0xAARRGGBB words, top row first, which Argb8888Bytes turns into the
 * byte order of the buffers. The encoder list is shared between tests, so the one test that
 * changes it restores it through a guard.
 */
#include "Imaging.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ImageEncoders.h"
#include "ImageFixtures.h"
#include "ImageWriters.h"
#include "TestFolder.h"

namespace {

using namespace fixtures;

// Bytes a conversion did not write keep this value.
constexpr uint8_t kUntouched = 0xCD;

// What the builder learns from one image file, through every operation.
struct Converted {
  // Both sizes are 0 for a file that does not decode, which leaves the two vectors below empty.
  uint32_t width = 0;
  uint32_t height = 0;
  // The results are byte counts, not flags: a 3 x 3 image gives 18 for RGB565 and 36 for ARGB8888,
  // and 0 means failure.
  uint32_t rgb565Result = 0;
  uint32_t argb8888Result = 0;
  std::vector<uint8_t> rgb565;
  std::vector<uint8_t> argb8888;
};

// The size has to be asked for first, since the buffers are cut to exactly width * height pixels
// with no slack at the row ends. The conversions get the file name again, not an image decoded
// earlier.
Converted ConvertFile(const std::string& path) {
  const std::u16string name = Wide(path);
  Converted c;
  c.width = GetImageFileWidth(name);
  c.height = GetImageFileHeight(name);
  // Widening to size_t before multiplying keeps a large width * height from wrapping in 32 bits. A
  // pixel that a conversion skips then shows up as 0xCD bytes in the comparison.
  c.rgb565.assign(size_t{c.width} * c.height * 2, kUntouched);
  c.argb8888.assign(size_t{c.width} * c.height * 4, kUntouched);
  c.rgb565Result = ConvertToRgb565(name, c.rgb565);
  c.argb8888Result = ConvertToArgb8888(name, c.argb8888);
  return c;
}

// Low byte first whatever the host's byte order: pure red, 0xF800, becomes 00 F8.
std::vector<uint8_t> Rgb565Bytes(const std::vector<uint16_t>& words) {
  std::vector<uint8_t> out;
  for (uint16_t w : words) out.insert(out.end(), {uint8_t(w), uint8_t(w >> 8)});
  return out;
}

// Lowest byte first, so the order in memory is blue, green, red, alpha: 0xFF112233 becomes 33 22
// 11 FF.
std::vector<uint8_t> Argb8888Bytes(const std::vector<uint32_t>& argb) {
  std::vector<uint8_t> out;
  for (uint32_t c : argb)
    out.insert(out.end(), {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), uint8_t(c >> 24)});
  return out;
}

// Checks the size and the ARGB8888 half only; a test that cares about RGB565 compares that itself.
// Comparing whole vectors also catches a wrong length.
void ExpectImage(const Converted& c, uint32_t width, uint32_t height,
                 const std::vector<uint32_t>& argb) {
  EXPECT_EQ(c.width, width);
  EXPECT_EQ(c.height, height);
  EXPECT_EQ(c.argb8888Result, width * height * 4);
  EXPECT_EQ(c.argb8888, Argb8888Bytes(argb));
}

// With a size of 0 the buffers were empty, so this cannot show stray writes.
// ConversionsWriteNothingForAFileThatDoesNotDecode covers those with a buffer of 16 bytes.
void ExpectUndecodable(const Converted& c) {
  EXPECT_EQ(c.width, 0u);
  EXPECT_EQ(c.height, 0u);
  EXPECT_EQ(c.rgb565Result, 0u);
  EXPECT_EQ(c.argb8888Result, 0u);
}

// The same picture in the many ways a file can hold it.
struct Source {
  const char* name;
  // Takes the pixels top row first and returns the bytes of a whole file; turning the rows round
  // for a bottom-up format is the maker's work.
  std::function<std::vector<uint8_t>(int32_t w, int32_t h, const std::vector<uint32_t>& argb)> make;
};

// A negative `h` asks for a top-down file. The same signed height goes to the header and to
// BmpRows, so the stored row order and the header agree.
std::vector<uint8_t> Bmp32(int32_t w, int32_t h, std::vector<uint32_t> argb, uint32_t infoSize,
                           uint32_t compression, std::array<uint32_t, 4> masks, uint32_t gap) {
  BmpFile bmp;
  bmp.width = w;
  bmp.height = h;
  bmp.bits = 32;
  bmp.infoSize = infoSize;
  bmp.compression = compression;
  bmp.masks = masks;
  bmp.gap = gap;
  bmp.pixels = BmpRows(w, h, 32, argb);
  return Encode(bmp);
}

// The fourth byte of a 32-bit BMP pixel holds whatever its writer left there.
std::vector<uint32_t> WithJunkAlpha(std::vector<uint32_t> argb) {
  // The shift keeps only the low byte of `junk`, so the first pixels get 0x00, 0x5B, 0xB6 and 0x11
  // (from 0x111). Zero, middling and high values all occur, so a reader that takes this byte for
  // alpha gives a wrong pixel.
  uint32_t junk = 0x00;
  for (uint32_t& c : argb) {
    c = (c & 0x00FFFFFF) | junk << 24;
    junk += 0x5B;
  }
  return argb;
}

// Leaves `bits` at the fixture's default, which has to match the 24-bit rows made here.
std::vector<uint8_t> Bmp24With(int32_t w, int32_t h, const std::vector<uint32_t>& argb,
                               uint32_t gap) {
  BmpFile bmp;
  bmp.width = w;
  bmp.height = h;
  bmp.gap = gap;
  bmp.pixels = BmpRows(w, h, 24, argb);
  return Encode(bmp);
}

std::vector<uint8_t> PngInterlaced(int32_t w, int32_t h, const std::vector<uint32_t>& argb) {
  PngFile png;
  png.width = static_cast<uint32_t>(w);
  png.height = static_cast<uint32_t>(h);
  // Colour type 2 is RGB without alpha, three bytes a pixel. The rows are whole picture rows, not
  // split into passes; only the flag above Encode asks for interlacing.
  png.colorType = 2;
  png.interlaced = true;
  for (int32_t y = 0; y < h; ++y) {
    std::vector<uint8_t> row;
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t c = argb[static_cast<size_t>(y * w + x)];
      row.insert(row.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
    }
    png.rows.push_back(row);
  }
  return Encode(png);
}

// Each entry has to decode to the same opaque pixels, so a new way of storing the picture is
// tested by adding a line here. Sources that keep alpha or lose colour do not belong in this list.
const Source kOpaqueSources[] = {
    {"bmp24 bottom-up", [](int32_t w, int32_t h, const auto& p) { return Bmp24(w, h, p); }},
    {"bmp24 top-down", [](int32_t w, int32_t h, const auto& p) { return Bmp24(w, -h, p); }},
    {"bmp24 with a gap before its pixels",
     [](int32_t w, int32_t h, const auto& p) { return Bmp24With(w, h, p, 22); }},
    {"bmp32 with junk in the fourth byte",
     [](int32_t w, int32_t h, const auto& p) {
       return Bmp32(w, h, WithJunkAlpha(p), 40, 0, {}, 0);
     }},
    {"bmp32 with an alpha mask",
     [](int32_t w, int32_t h, const auto& p) {
       // The fourth mask names the top byte as alpha, yet the expected pixels are opaque: the junk
       // must be ignored even when the header describes it.
       return Bmp32(w, h, WithJunkAlpha(p), 108, 3, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, 0);
     }},
    {"bmp32 with colour masks after the header",
     [](int32_t w, int32_t h, const auto& p) {
       // The fourth mask is 0, so the top byte belongs to no channel.
       return Bmp32(w, h, WithJunkAlpha(p), 40, 3, {0xFF0000, 0xFF00, 0xFF, 0}, 0);
     }},
    {"bmp32 with a gap before its pixels",
     [](int32_t w, int32_t h, const auto& p) {
       // The negative height makes this the top-down 32-bit file; the other three store the bottom
       // row first.
       return Bmp32(w, -h, WithJunkAlpha(p), 40, 0, {}, 10);
     }},
    {"png rgb",
     [](int32_t w, int32_t h, const auto& p) {
       return PngRgb(static_cast<uint32_t>(w), static_cast<uint32_t>(h), p);
     }},
    {"png rgba",
     [](int32_t w, int32_t h, const auto& p) {
       return PngRgba(static_cast<uint32_t>(w), static_cast<uint32_t>(h), p);
     }},
    {"png interlaced", PngInterlaced},
};

// Primaries, white and black, and the channel reduction of RGB565, in a 3 x 3
// image whose odd width pads every BMP row and whose distinct pixels show the
// row order.
TEST(ImagingTest, EveryOpaqueSourceGivesTheSamePixelsTopRowFirst) {
  const std::vector<uint32_t> picture = {
      kRed,       kGreen,     kBlue,       //
      kWhite,     kBlack,     0xFF112233,  //
      0xFF0F070F, 0xFF808080, 0xFFFCFEFC,  //
  };
  // Channels are cut, not rounded. 0xFF112233 gives 0x11 >> 3 = 2, 0x22 >> 2 = 8 and 0x33 >> 3 =
  // 6, packed as 0x1106. In 0x0F070F each channel becomes 1, giving 0x0821, where rounding 0x0F
  // would have given 2.
  const std::vector<uint8_t> rgb565 =
      Rgb565Bytes({0xF800, 0x07E0, 0x001F, 0xFFFF, 0x0000, 0x1106, 0x0821, 0x8410, 0xFFFF});
  // Pins the byte order of the helper against literal bytes; otherwise a helper and a converter
  // that swapped bytes alike would still agree.
  ASSERT_EQ(std::vector<uint8_t>(rgb565.begin(), rgb565.begin() + 10),
            (std::vector<uint8_t>{0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00, 0xFF, 0xFF, 0x00, 0x00}));
  TestFolder dir;
  for (const Source& source : kOpaqueSources) {
    SCOPED_TRACE(source.name);
    const Converted c = ConvertFile(dir.Write("picture", source.make(3, 3, picture)));
    ExpectImage(c, 3, 3, picture);
    EXPECT_EQ(c.rgb565Result, 18u);
    EXPECT_EQ(c.rgb565, rgb565);
  }
}

// Long rows go through the converters' block loops, short ones and row tails
// through their pixel loops: both must follow the same rule.
TEST(ImagingTest, ImagesOfEveryLengthFollowTheSameRule) {
  TestFolder dir;
  // 63, 64 and 65 put a row just below, on and just above a power of two, and 200 leaves a
  // remainder after blocks of 16, 32 or 64 pixels.
  for (uint32_t width : {1u, 63u, 64u, 65u, 200u}) {
    SCOPED_TRACE(testing::Message() << width << " x 3");
    std::vector<uint32_t> argb;
    std::vector<uint16_t> rgb565;
    for (uint32_t i = 0; i < width * 3; ++i) {
      // The multipliers are odd, so each channel runs through all 256 values before it repeats;
      // the 600 pixels of the widest image cover every value. Pixel 1 has r 37, g 108, b 213 and a
      // 71.
      const uint32_t r = (i * 37) & 0xFF, g = (i * 101 + 7) & 0xFF, b = (i * 13 + 200) & 0xFF;
      const uint32_t a = (i * 71) & 0xFF;
      argb.push_back(a << 24 | r << 16 | g << 8 | b);
      // Alpha takes no part here. Pixel 1 becomes 4, 27 and 26 in its three fields, which is
      // 0x237A.
      rgb565.push_back(static_cast<uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3)));
    }
    const Converted c = ConvertFile(dir.Write("long.png", PngRgba(width, 3, argb)));
    ExpectImage(c, width, 3, argb);
    EXPECT_EQ(c.rgb565, Rgb565Bytes(rgb565));
  }
}

// A 24-bit BMP row of three pixels is 9 bytes padded to 12 in the file. The output must carry no
// such padding, so the second row starts at byte 3 * 2 = 6.
TEST(ImagingTest, TwoRowsOfThreeFillTwelveBytesSecondRowAtSix) {
  TestFolder dir;
  const Converted c =
      ConvertFile(dir.Write("a.bmp", Bmp24(3, 2, {kRed, kRed, kRed, kBlue, kGreen, kWhite})));
  EXPECT_EQ(c.rgb565Result, 12u);
  EXPECT_EQ(c.rgb565, Rgb565Bytes({0xF800, 0xF800, 0xF800, 0x001F, 0x07E0, 0xFFFF}));
}

TEST(ImagingTest, PaletteBmpsOfEveryDepth) {
  const std::vector<uint32_t> palette = {0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0x112233,
                                         0x808080, 0x0F070F, 0xFCFEFC, 0x445566, 0x778899, 0xAABBCC,
                                         0xDDEEFF, 0x010203, 0x102030, 0xF0E0D0};
  struct Case {
    uint16_t bits;
    int32_t height;
  };
  // A negative height stores the rows top-down; the expected pixels stay the same either way.
  const Case cases[] = {{1, 3}, {4, 3}, {8, 3}, {8, -3}, {4, -3}};
  TestFolder dir;
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.bits << " bits, height " << k.height);
    // 1 bit can use 2 colours, 4 bits all 16. At 8 bits the palette still has only 16 of the 256
    // possible entries, so the file must state its own count.
    const size_t colours = std::min<size_t>(palette.size(), size_t{1} << k.bits);
    const int32_t width = 5;  // pads the rows of every depth
    std::vector<uint8_t> indices;
    std::vector<uint32_t> expected;
    for (size_t i = 0; i < 15; ++i) {
      // With 16 colours the 15 indices are all different (3, 10, 1, 8, ...), because 7 shares no
      // factor with 16; with 2 colours they alternate 1, 0. A swapped pixel or row is therefore
      // visible at 4 and 8 bits.
      indices.push_back(static_cast<uint8_t>((i * 7 + 3) % colours));
      expected.push_back(0xFF000000 | palette[indices.back()]);
    }
    BmpFile bmp;
    bmp.width = width;
    bmp.height = k.height;
    bmp.bits = k.bits;
    bmp.palette.assign(palette.begin(), palette.begin() + static_cast<ptrdiff_t>(colours));
    bmp.pixels = BmpIndexRows(width, k.height, k.bits, indices);
    // Width and height are given as plain numbers because `k.height` may be negative, while the
    // reported height is not.
    ExpectImage(ConvertFile(dir.Write("palette.bmp", Encode(bmp))), 5, 3, expected);
  }
}

// Leaves a pattern where the decoder's frames will lie, so a colour it reads
// from memory it never set shows up as that pattern rather than as black.
__attribute__((noinline)) void ScribbleOnTheStack() {
  // The array is volatile so that the stores, which nobody reads, are not optimised away. Keeping
  // the function out of line gives the array a frame of its own, released on return, so that later
  // calls run over the same 64 KiB.
  volatile uint8_t junk[1 << 16];
  for (volatile uint8_t& byte : junk) byte = 0xA5;
}

TEST(ImagingTest, IndicesPastThePaletteAreBlack) {
  // Only the last entry is blue, so index 255 proves that all 256 entries were read.
  std::vector<uint32_t> full(256, 0x445566);
  full.back() = 0x0000FF;
  struct Case {
    const char* name;
    // A 12-byte header has no field for the number of colours, so its palette must hold all 1 <<
    // bits entries: 2 in the 1-bit case, 256 in the 8-bit one.
    uint32_t infoSize;
    uint16_t bits;
    uint32_t compression;
    std::vector<uint32_t> palette;
    // Bytes put between the palette and the pixels. The case that uses 8 of them leaves room for
    // two more four-byte entries, just where indices 2 and 3 would look if the reader took the
    // pixel offset for the end of the palette.
    uint32_t gap;
    std::vector<uint8_t> indices;  // a single row
    std::vector<uint32_t> expected;
  };
  // Each list mixes indices inside the palette with some beyond it, except for the short headers,
  // whose palettes are complete. With two colours, index 2 is the first one past the end.
  const std::vector<Case> cases = {
      {"8 bits, two colours",
       40,
       8,
       0,
       {0xFF0000, 0x00FF00},
       0,
       {0, 1, 200, 255},
       {kRed, kGreen, kBlack, kBlack}},
      {"4 bits, three colours",
       40,
       4,
       0,
       {0xFF0000, 0x00FF00, 0x0000FF},
       0,
       {2, 3, 15},
       {kBlue, kBlack, kBlack}},
      {"a gap after the palette is no colour",
       40,
       8,
       0,
       {0xFF0000, 0x00FF00},
       8,
       {1, 2, 3},
       {kGreen, kBlack, kBlack}},
      {"short header, 1 bit", 12, 1, 0, {0xFF0000, 0x00FF00}, 0, {0, 1, 1}, {kRed, kGreen, kGreen}},
      {"short header, 8 bits, every colour", 12, 8, 0, full, 0, {0, 255}, {0xFF445566, kBlue}},
      {"rle8, two colours",
       40,
       8,
       1,
       {0xFF0000, 0x00FF00},
       0,
       {0, 1, 200, 255},
       {kRed, kGreen, kBlack, kBlack}},
  };
  TestFolder dir;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const auto width = static_cast<int32_t>(k.indices.size());
    BmpFile bmp;
    bmp.width = width;
    bmp.height = 1;
    bmp.bits = k.bits;
    bmp.infoSize = k.infoSize;
    bmp.compression = k.compression;
    bmp.palette = k.palette;
    bmp.gap = k.gap;
    if (k.compression == 0) {
      bmp.pixels = BmpIndexRows(width, 1, k.bits, k.indices);
    } else {  // one absolute run, then the end of the bitmap
      // An absolute run is a zero, a count and then the indices. The count must be at least 3,
      // since 0, 1 and 2 after a zero are escapes, and an odd count would need a padding byte. The
      // one RLE case has 4 indices and meets both rules.
      bmp.pixels = {0x00, static_cast<uint8_t>(width)};
      bmp.pixels.insert(bmp.pixels.end(), k.indices.begin(), k.indices.end());
      bmp.pixels.insert(bmp.pixels.end(), {0x00, 0x01});
    }
    const std::string path = dir.Write("palette.bmp", Encode(bmp));
    // Must come after the file is written and just before the conversion, because other calls in
    // between would overwrite the pattern.
    ScribbleOnTheStack();
    ExpectImage(ConvertFile(path), static_cast<uint32_t>(width), 1, k.expected);
  }
}

// The entry pixels of `path` as ARGB8888, by whichever path takes the file.
std::vector<uint8_t> EntryArgb8888(const std::string& path) {
  // The callback accepts whatever size it is offered, so no entry is turned down for its size.
  const ImageEntryRead entry =
      ReadImageEntry(Wide(path), package::kArgb8888, [](uint64_t) { return true; });
  const size_t bytes = size_t{entry.read.image.width} * entry.read.image.height * 4;
  // Either the read already delivered finished pixels, or it delivered a decoded image that still
  // has to be converted. The finished pixels are copied out, as `entry` is gone once this function
  // returns.
  if (entry.pixels.data) return {entry.pixels.data.get(), entry.pixels.data.get() + bytes};
  std::vector<uint8_t> argb(bytes);
  ConvertToArgb8888(entry.read.image, argb);
  return argb;
}

// An index past every PLTE of a file is opaque black, as past a BMP's
// palette, whatever transparency the file gives its own entries.
TEST(ImagingTest, PngIndicesPastThePaletteAreBlack) {
  auto indexed = [](uint8_t depth, std::vector<uint32_t> palette,
                    std::vector<std::vector<uint8_t>> rows) {
    PngFile png;
    // The width follows from the bytes of the first row, so a row always fills whole bytes: one
    // byte at depth 1 makes 8 pixels, two bytes at depth 4 make 4. The caller must pass at least
    // one row.
    png.width = static_cast<uint32_t>(rows[0].size() * 8 / depth);
    png.height = static_cast<uint32_t>(rows.size());
    png.colorType = 3;
    png.bitDepth = depth;
    png.palette = std::move(palette);
    png.rows = std::move(rows);
    return png;
  };
  // The second row runs backwards, so indices past the palette come both after and before valid
  // ones.
  const PngFile sixByTwo =
      indexed(8, {0xFF0000, 0x00FF00}, {{0, 1, 2, 3, 4, 5}, {5, 4, 3, 2, 1, 0}});
  PngFile translucent = sixByTwo;
  // One alpha value for two colours: entry 0 becomes 0x40FF0000 and entry 1 stays opaque. Indices
  // past the palette must not pick up the 0x40.
  translucent.transparency = {0x40};
  // A PLTE of four colours, then one of two: the decoder keeps the last two
  // colours of the first.
  const std::vector<uint8_t> plte4 = {0x11, 0x11, 0x11, 0x22, 0x22, 0x22,
                                      0x33, 0x33, 0x33, 0x44, 0x44, 0x44};
  // Of the indices 0, 1, 2, 3, 4 and 200, the first two take the later palette, 2 and 3 fall on
  // what the longer one left (0x333333 and 0x444444), and 4 and 200 lie past both and are black.
  const PngFile shorter = indexed(8, {0xFF0000, 0x00FF00}, {{0, 1, 2, 3, 4, 200}});
  struct Case {
    const char* name;
    std::vector<uint8_t> png;
    uint32_t width, height;
    std::vector<uint32_t> expected;
  };
  // Packed pixels are read from the high bits down. 0x23 0xF1 at 4 bits is 2, 3, 15, 1, and 0x60
  // at 1 bit is 0, 1, 1, 0, 0, 0, 0, 0.
  const std::vector<Case> cases = {
      {"8 bits, two colours",
       Encode(sixByTwo),
       6,
       2,
       {kRed, kGreen, kBlack, kBlack, kBlack, kBlack, kBlack, kBlack, kBlack, kBlack, kGreen,
        kRed}},
      {"8 bits, two colours, the first translucent",
       Encode(translucent),
       6,
       2,
       {0x40FF0000, kGreen, kBlack, kBlack, kBlack, kBlack, kBlack, kBlack, kBlack, kBlack, kGreen,
        0x40FF0000}},
      {"4 bits, three colours",
       Encode(indexed(4, {0xFF0000, 0x00FF00, 0x0000FF}, {{0x23, 0xF1}})),
       4,
       1,
       {kBlue, kBlack, kBlack, kGreen}},
      {"1 bit, one colour",
       Encode(indexed(1, {0x0000FF}, {{0x60}})),
       8,
       1,
       {kBlue, kBlack, kBlack, kBlue, kBlue, kBlue, kBlue, kBlue}},
      {"a longer PLTE before the last",
       WithChunk(Encode(shorter), "PLTE", 0, "PLTE", plte4),
       6,
       1,
       {kRed, kGreen, 0xFF333333, 0xFF444444, kBlack, kBlack}},
  };
  TestFolder dir;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string path = dir.Write("palette.png", k.png);
    ScribbleOnTheStack();
    ExpectImage(ConvertFile(path), k.width, k.height, k.expected);
    // The conversions above have used the stack themselves, so the pattern is laid down again
    // before the second way of reading the file.
    ScribbleOnTheStack();
    EXPECT_EQ(EntryArgb8888(path), Argb8888Bytes(k.expected)) << "the entry's own path";
  }
}

// Pixel data of RLE BMPs: the stream, bottom row first, as the file stores it.
BmpFile RleBmp(int32_t width, int32_t height, uint16_t bits, std::vector<uint32_t> palette,
               std::vector<uint8_t> stream) {
  BmpFile bmp;
  bmp.width = width;
  bmp.height = height;
  bmp.bits = bits;
  // 1 is RLE8 and 2 is RLE4; any depth but 8 is marked RLE4, so callers pass 8 or 4.
  bmp.compression = bits == 8 ? 1 : 2;
  bmp.palette = std::move(palette);
  bmp.pixels = std::move(stream);
  return bmp;
}

TEST(ImagingTest, RleBmpsAreExpandedAndUnwrittenPixelsAreBlack) {
  constexpr uint32_t kSlate = 0x203040;  // palette entry 0, which is not black
  // Sixteen greys from 0x050505 to 0xF5F5F5, none of them black. They take up every index a 4-bit
  // pixel can hold, so unwritten pixels cannot be given a spare index for black.
  std::vector<uint32_t> sixteen;
  for (uint32_t i = 0; i < 16; ++i) sixteen.push_back(0x101010 * i + 0x050505);
  struct Case {
    const char* name;
    BmpFile bmp;
    std::vector<uint32_t> expected;  // top row first
  };
  // Pairs are a count and a value; a zero count starts an escape. The last row skips two pixels
  // and writes two, so its first two stay unwritten: they must be black, not kSlate, which is what
  // index 0 would give.
  const std::vector<uint8_t> rle8 = {
      0x04, 0x01, 0x00, 0x00,              // bottom row: four of 1
      0x00, 0x03, 0x02, 0x03, 0x02, 0x00,  // absolute 2 3 2, padded
      0x01, 0x01, 0x00, 0x00,              // one of 1, end of line
      0x00, 0x02, 0x02, 0x00,              // delta: two to the right
      0x02, 0x03, 0x00, 0x01,              // two of 3, end of bitmap
  };
  const std::vector<uint32_t> rle8Expected = {
      kBlack, kBlack, kBlue,  kBlue,  //
      kGreen, kBlue,  kGreen, kRed,   //
      kRed,   kRed,   kRed,   kRed,   //
  };
  // In RLE4 a run alternates the two halves of its byte, so 0x05 0x12 gives 1 2 1 2 1. The
  // absolute run of three fills two bytes, already an even number, and needs no further padding.
  const std::vector<uint8_t> rle4 = {
      0x05, 0x12, 0x00, 0x00,  // bottom row: 1 2 1 2 1
      0x00, 0x03, 0x34, 0x50,  // absolute 3 4 5
      0x00, 0x02, 0x01, 0x00,  // delta: one to the right
      0x01, 0x66, 0x00, 0x01,  // one 6, end of bitmap
  };
  // Rows of 3 four-bit pixels: 2 bytes, and 9 once they are 24-bit.
  const std::vector<uint8_t> rle4Narrow = {
      0x03, 0x12, 0x00, 0x00,  // bottom row: 1 2 1
      0x02, 0x33, 0x00, 0x01,  // two of 3, end of bitmap
  };
  // The opaque colour expected for index `i` of the grey palette: 6 gives 0xFF656565.
  auto grey = [&](int i) { return 0xFF000000 | sixteen[static_cast<size_t>(i)]; };
  const std::vector<uint32_t> primaries = {kSlate, 0xFF0000, 0x00FF00, 0x0000FF};
  // The same streams are run against palettes with room for black, with black present and with no
  // room left, since the pixels a stream skips must come out black in each. In the top-down case
  // the stream's first row is the top row of the picture.
  const Case cases[] = {
      {"rle8, black added to the palette",
       RleBmp(4, 3, 8, {kSlate, 0xFF0000, 0x00FF00, 0x0000FF}, rle8), rle8Expected},
      {"rle8, black already in the palette",
       RleBmp(4, 3, 8, {kSlate, 0xFF0000, 0x00FF00, 0x0000FF, 0x000000}, rle8), rle8Expected},
      {"rle4, a full palette without black",
       RleBmp(5, 2, 4, sixteen, rle4),
       {grey(3), grey(4), grey(5), kBlack, grey(6), grey(1), grey(2), grey(1), grey(2), grey(1)}},
      {"rle4 top-down",
       RleBmp(5, -2, 4, sixteen, rle4),
       {grey(1), grey(2), grey(1), grey(2), grey(1), grey(3), grey(4), grey(5), kBlack, grey(6)}},
      // Rows stored with 1, 2 or 3 bytes of padding.
      {"rle8, rows of 5 bytes",
       RleBmp(5, 2, 8, primaries, {0x05, 0x01, 0x00, 0x00, 0x03, 0x02, 0x00, 0x01}),
       {kGreen, kGreen, kGreen, kBlack, kBlack, kRed, kRed, kRed, kRed, kRed}},
      {"rle4, rows of 2 bytes",
       RleBmp(3, 2, 4, primaries, rle4Narrow),
       {kBlue, kBlue, kBlack, kRed, kGreen, kRed}},
      {"rle4 without black, rows of 9 bytes",
       RleBmp(3, 2, 4, sixteen, rle4Narrow),
       {grey(3), grey(3), kBlack, grey(1), grey(2), grey(1)}},
      {"rle8, the last row ended by end of line before end of bitmap",
       RleBmp(4, 2, 8, primaries, {0x04, 0x01, 0x00, 0x00, 0x04, 0x02, 0x00, 0x00, 0x00, 0x01}),
       {kGreen, kGreen, kGreen, kGreen, kRed, kRed, kRed, kRed}},
      // Deltas may reach the end of a row and the end of the image.
      {"rle8, a delta to the end of a row",
       RleBmp(4, 2, 8, primaries,
              {0x02, 0x01, 0x00, 0x02, 0x02, 0x00, 0x00, 0x00, 0x04, 0x02, 0x00, 0x01}),
       {kGreen, kGreen, kGreen, kGreen, kRed, kRed, kBlack, kBlack}},
      {"rle8, a delta past the last row",
       RleBmp(4, 2, 8, primaries,
              {0x04, 0x01, 0x00, 0x00, 0x02, 0x02, 0x00, 0x02, 0x00, 0x01, 0x00, 0x01}),
       {kGreen, kGreen, kBlack, kBlack, kRed, kRed, kRed, kRed}},
      {"rle4, an absolute run of 3 bytes and a padding byte",
       RleBmp(5, 1, 4, sixteen, {0x00, 0x05, 0x12, 0x34, 0x50, 0x00, 0x00, 0x01}),
       {grey(1), grey(2), grey(3), grey(4), grey(5)}},
  };
  TestFolder dir;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The top-down case has height -2, while the reported height is 2.
    const uint32_t height = static_cast<uint32_t>(std::abs(k.bmp.height));
    ExpectImage(ConvertFile(dir.Write("rle.bmp", Encode(k.bmp))),
                static_cast<uint32_t>(k.bmp.width), height, k.expected);
  }
}

// Each stream breaks one rule of the format. The whole file must then fail with size 0; the rows
// decoded before the fault are not to be returned.
TEST(ImagingTest, HostileRleStreamsDoNotDecode) {
  struct Case {
    const char* name;
    std::vector<uint8_t> stream;  // of a 4 x 3 RLE8 image
  };
  // The streams sit close to what the previous test accepts. An end of line after the last row is
  // allowed there, but four of them in an image of 3 rows are not. A delta may land just past the
  // last row, but moving 4 rows down from the first of 3 goes beyond that. Several others merely
  // stop before their data or the closing 0x00 0x01.
  const Case cases[] = {
      {"run past the row end", {0x05, 0x01, 0x00, 0x01}},
      {"absolute run past the row end", {0x00, 0x05, 1, 1, 1, 1, 1, 0, 0x00, 0x01}},
      {"delta past the bottom", {0x00, 0x02, 0x00, 0x04, 0x00, 0x01}},
      {"delta past the right edge", {0x00, 0x02, 0x05, 0x00, 0x00, 0x01}},
      {"pixels after the last row",
       {0x04, 1, 0, 0, 0x04, 1, 0, 0, 0x04, 1, 0, 0, 0x01, 0x01, 0x00, 0x01}},
      {"lines past the last row", {0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x01}},
      {"no end of bitmap", {0x04, 0x01, 0x00, 0x00}},
      {"absolute run cut off", {0x00, 0x04, 0x01, 0x02}},
      {"escape cut off", {0x04, 0x01, 0x00}},
      {"delta cut off", {0x00, 0x02, 0x01}},
      {"empty stream", {}},
  };
  TestFolder dir;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ExpectUndecodable(ConvertFile(
        dir.Write("hostile.bmp", Encode(RleBmp(4, 3, 8, {0xFF0000, 0x00FF00}, k.stream)))));
  }
}

TEST(ImagingTest, PngColourTypesAndDepths) {
  struct Case {
    const char* name;
    PngFile png;
    std::vector<uint32_t> expected;
  };
  auto png = [](uint8_t colorType, uint8_t bitDepth, std::vector<std::vector<uint8_t>> rows) {
    PngFile p;
    // Bytes to bits to samples to pixels: 4 samples a pixel for colour type 6, 3 for type 2, 2 for
    // type 4, else 1. Six bytes of 16-bit RGB are 48 bits, 3 samples, one pixel. The rows must
    // hold whole pixels.
    p.width = static_cast<uint32_t>(rows[0].size() * 8 / bitDepth /
                                    (colorType == 6   ? 4
                                     : colorType == 2 ? 3
                                     : colorType == 4 ? 2
                                                      : 1));
    p.height = static_cast<uint32_t>(rows.size());
    p.colorType = colorType;
    p.bitDepth = bitDepth;
    p.rows = std::move(rows);
    return p;
  };
  PngFile palette = png(3, 8, {{0, 1, 2, 3}});
  palette.palette = {0xFF0000, 0x00FF00, 0x0000FF, 0x112233};
  palette.transparency = {0x00, 0x80, 0xFF};  // the last entry has none: opaque
  // 0x10 0x20 is the indices 1, 0, 2, 0, so transparent entry 0 turns up twice among the others.
  PngFile palette4 = png(3, 4, {{0x10, 0x20}});
  palette4.palette = palette.palette;
  palette4.transparency = palette.transparency;
  // 16-bit samples lose their low byte without rounding: 0x12FF becomes 0x12, where scaling to the
  // nearest value would give 0x13. Colour under zero alpha survives, as in 0x00404040, so nothing
  // is multiplied by alpha.
  const Case cases[] = {
      {"grey", png(0, 8, {{0x00, 0x7F, 0xFF}}), {0xFF000000, 0xFF7F7F7F, 0xFFFFFFFF}},
      {"grey 16-bit keeps the high byte",
       png(0, 16, {{0x12, 0xFF, 0xAB, 0x01}}),
       {0xFF121212, 0xFFABABAB}},
      {"grey and alpha", png(4, 8, {{0x40, 0x00, 0x90, 0xC0}}), {0x00404040, 0xC0909090}},
      {"palette with transparency", palette, {0x00FF0000, 0x8000FF00, 0xFF0000FF, 0xFF112233}},
      {"4-bit palette", palette4, {0x8000FF00, 0x00FF0000, 0xFF0000FF, 0x00FF0000}},
      {"rgb 16-bit keeps the high byte",
       png(2, 16, {{0x11, 0xFF, 0x22, 0x00, 0x33, 0x80}}),
       {0xFF112233}},
      {"rgba, colour kept under any alpha",
       png(6, 8, {{0x11, 0x22, 0x33, 0x80, 0xFF, 0x00, 0x00, 0x00, 0x12, 0x34, 0x56, 0x01}}),
       {0x80112233, 0x00FF0000, 0x01123456}},
      {"rgba 16-bit", png(6, 16, {{0xFC, 0x01, 0xFE, 0x02, 0xFC, 0x03, 0x7F, 0xFF}}), {0x7FFCFEFC}},
  };
  TestFolder dir;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ExpectImage(ConvertFile(dir.Write("kind.png", Encode(k.png))), k.png.width, k.png.height,
                k.expected);
  }
}

// RGB565 has no place for alpha, and the colour is neither blended nor darkened for it: 0x80112233
// gives 0x1106, the same as the opaque pixel, and fully transparent red is still 0xF800.
TEST(ImagingTest, TranslucentPixelsKeepTheirOwnColourInRgb565) {
  TestFolder dir;
  const Converted c =
      ConvertFile(dir.Write("a.png", PngRgba(3, 1, {0x80112233, 0x00FF0000, 0x000000FF})));
  EXPECT_EQ(c.rgb565, Rgb565Bytes({0x1106, 0xF800, 0x001F}));
  // Written out byte by byte instead of through Argb8888Bytes, so this also checks the order blue,
  // green, red, alpha without that helper.
  EXPECT_EQ(c.argb8888, (std::vector<uint8_t>{0x33, 0x22, 0x11, 0x80, 0x00, 0x00, 0xFF, 0x00, 0xFF,
                                              0x00, 0x00, 0x00}));
}

TEST(ImagingTest, InterlacedPngsMatchPlainOnes) {
  for (uint8_t depth : {uint8_t{8}, uint8_t{16}}) {
    SCOPED_TRACE(testing::Message() << int{depth} << "-bit");
    PngFile plain;
    // 11 x 9 is larger than the 8 x 8 pattern of Adam7 interlacing, so all seven passes hold
    // pixels and the pattern starts again at both edges. In a 3 x 3 image the second and third
    // passes are empty.
    plain.width = 11;
    plain.height = 9;
    plain.colorType = 6;
    plain.bitDepth = depth;
    std::vector<uint32_t> expected;
    for (uint32_t y = 0; y < plain.height; ++y) {
      std::vector<uint8_t> row;
      for (uint32_t x = 0; x < plain.width; ++x) {
        // No value wraps at this size: x reaches 10 and y reaches 8, so r ends at 230, g at 232
        // and b at 80, and alpha falls from 255 to 237.
        const uint8_t r = uint8_t(x * 23), g = uint8_t(y * 29), b = uint8_t(x * y),
                      a = uint8_t(255 - x - y);
        for (uint8_t sample : {r, g, b, a}) {
          row.push_back(sample);
          // The low byte of a 16-bit sample. It is not in the expected colour, so both depths
          // share the same expected pixels.
          if (depth == 16) row.push_back(0x5A);
        }
        expected.push_back(uint32_t{a} << 24 | uint32_t{r} << 16 | uint32_t{g} << 8 | b);
      }
      plain.rows.push_back(row);
    }
    PngFile interlaced = plain;
    // Only the flag differs from the plain file; both are encoded from the same rows and must
    // decode alike.
    interlaced.interlaced = true;
    TestFolder dir;
    ExpectImage(ConvertFile(dir.Write("plain.png", Encode(plain))), 11, 9, expected);
    ExpectImage(ConvertFile(dir.Write("adam7.png", Encode(interlaced))), 11, 9, expected);
  }
}

TEST(ImagingTest, FilesThatDoNotDecodeGiveNoSizeAndNoPixels) {
  // Two files that are whole to begin with; the cases below cut or alter copies of them.
  const std::vector<uint8_t> png = PngRgb(16, 16, std::vector<uint32_t>(256, kRed));
  const std::vector<uint8_t> bmp = Bmp24(4, 4, std::vector<uint32_t>(16, kRed));
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  // The first 33 bytes of a PNG are its 8-byte signature and the 25-byte IHDR chunk, and the last
  // 12 are the IEND chunk. The 14 bytes kept of the BMP are its file header, with no info header
  // after it.
  const Case cases[] = {
      {"empty", {}},
      {"text", {'h', 'e', 'l', 'l', 'o', '\n'}},
      {"png cut inside its pixel data", {png.begin(), png.begin() + 33 + 8 + 200}},
      {"png cut after its header", {png.begin(), png.begin() + 33}},
      {"png without its end", {png.begin(), png.end() - 12}},
      {"bmp header alone", {bmp.begin(), bmp.begin() + 14}},
      {"bmp with an unknown compression",
       [&] {
         auto b = bmp;
         // The compression field starts at byte 30, 14 bytes of file header plus 16 of info
         // header, and 9 is not one of the format's values.
         b[30] = 9;
         return b;
       }()},
  };
  TestFolder dir;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ExpectUndecodable(ConvertFile(dir.Write("broken", k.bytes)));
  }
  // Nothing was ever written under this name; a file that cannot be opened must look the same as
  // one that cannot be decoded.
  SCOPED_TRACE("missing");
  ExpectUndecodable(ConvertFile((dir.Path() / "missing.png").string()));
}

// The buffer is given a real size here, so a conversion that cleared or partly filled it before
// failing would change the 0xCD bytes.
TEST(ImagingTest, ConversionsWriteNothingForAFileThatDoesNotDecode) {
  TestFolder dir;
  const std::u16string name = Wide(dir.Write("broken.png", {0x89, 'P', 'N', 'G'}));
  std::vector<uint8_t> buffer(16, kUntouched);
  EXPECT_EQ(ConvertToRgb565(name, buffer), 0u);
  EXPECT_EQ(ConvertToArgb8888(name, buffer), 0u);
  EXPECT_EQ(buffer, std::vector<uint8_t>(16, kUntouched));
}

TEST(ImagingTest, TheFormatComesFromTheContentNotTheName) {
  TestFolder dir;
  std::vector<uint8_t> jpeg;
  // The grey fills the alpha bytes with 0x80 as well. JPEG has no alpha, so the pixels must come
  // back with 0xFF there.
  std::vector<uint8_t> grey(8 * 8 * 4, 0x80);
  ASSERT_TRUE(fixtures::WriteJpeg(8, 8, grey.data(), &jpeg));
  ASSERT_FALSE(jpeg.empty());
  ExpectImage(ConvertFile(dir.Write("png.bmp", PngRgb(1, 1, {kGreen}))), 1, 1, {kGreen});
  ExpectImage(ConvertFile(dir.Write("bmp.png", Bmp24(1, 1, {kBlue}))), 1, 1, {kBlue});
  const Converted c = ConvertFile(dir.Write("jpeg.png", jpeg));
  EXPECT_EQ(c.width, 8u);
  EXPECT_EQ(c.height, 8u);
  for (size_t i = 0; i < c.argb8888.size(); ++i) {
    // JPEG is lossy, so each byte may differ by up to 2. Every fourth byte is alpha.
    EXPECT_NEAR(c.argb8888[i], i % 4 == 3 ? 0xFF : 0x80, 2) << "byte " << i;
  }
}

TEST(ImagingTest, EveryOperationSeesTheFileAsItIsNow) {
  TestFolder dir;
  // `name` stays the same throughout while the file behind it changes, so an answer remembered by
  // name alone would be out of date at each step.
  const std::string path = dir.Write("changing.png", PngRgb(2, 1, {kRed, kRed}));
  const std::u16string name = Wide(path);
  ASSERT_EQ(GetImageFileWidth(name), 2u);

  dir.Write("changing.png", PngRgb(3, 1, {kBlue, kBlue, kBlue}));
  EXPECT_EQ(GetImageFileWidth(name), 3u);

  // Same size, same length: only the modification time tells them apart.
  const auto modified = std::filesystem::last_write_time(path);
  dir.Write("changing.png", PngRgb(3, 1, {kGreen, kGreen, kGreen}));
  // Two rewrites in quick succession can get the same time on a file system with a coarse clock,
  // so the time is moved on by hand. Remembered blue pixels would fail the comparison below.
  std::filesystem::last_write_time(path, modified + std::chrono::seconds(2));
  std::vector<uint8_t> pixels(12, kUntouched);
  EXPECT_EQ(ConvertToArgb8888(name, pixels), 12u);
  EXPECT_EQ(pixels, Argb8888Bytes({kGreen, kGreen, kGreen}));

  // Once the file is gone its last known size must not be reported either.
  std::filesystem::remove(path);
  EXPECT_EQ(GetImageFileWidth(name), 0u);
  EXPECT_EQ(GetImageFileHeight(name), 0u);
}

TEST(ImagingTest, ConversionsNeverWritePastTheBuffer) {
  TestFolder dir;
  // The file grew after its size was taken: 2 x 2 now, the buffer holds 1 x 1.
  const std::u16string name =
      Wide(dir.Write("grown.png", PngRgb(2, 2, std::vector<uint32_t>(4, kRed))));
  std::vector<uint8_t> buffer(4, kUntouched);
  // The results are the bytes the image needs, 2 * 2 * 2 = 8 and 2 * 2 * 4 = 16, not what was
  // written. A caller can compare them with its buffer; when that is too small nothing is written,
  // not even the pixels that would fit.
  EXPECT_EQ(ConvertToRgb565(name, std::span<uint8_t>(buffer).first(2)), 8u);
  EXPECT_EQ(ConvertToArgb8888(name, buffer), 16u);
  EXPECT_EQ(buffer, std::vector<uint8_t>(4, kUntouched));
}

TEST(ImagingTest, FindBmpEncoderFindsTheBmpEncoder) {
  ClassId clsid{};
  const int index = FindBmpEncoder(&clsid);
  // A negative index means no encoder was found, so the test has to stop here before it is used on
  // the list.
  ASSERT_GE(index, 0);
  const ImageCodecInfo& encoder = ImageEncoders()[static_cast<size_t>(index)];
  EXPECT_EQ(encoder.MimeType, u"image/bmp");
  EXPECT_EQ(clsid, encoder.Clsid);
}

TEST(ImagingTest, A32BitBmpWithAlphaReadsBackOpaque) {
  // Bytes in the order red, green, blue, alpha, unlike the conversions' output. The alphas 0x80
  // and 0x00 must not survive: the first pixel reads back as 0xFF112233 and the third as opaque
  // green.
  const std::vector<uint8_t> rgba = {0x11, 0x22, 0x33, 0x80, 0xFF, 0x00, 0x00, 0xFF,
                                     0x00, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF};
  std::vector<uint8_t> bmp;
  ASSERT_TRUE(fixtures::WriteBmp(2, 2, rgba.data(), &bmp));
  ASSERT_GE(bmp.size(), 2u);
  EXPECT_EQ(bmp[0], 'B');
  EXPECT_EQ(bmp[1], 'M');
  TestFolder dir;
  ExpectImage(ConvertFile(dir.Write("written", bmp)), 2, 2, {0xFF112233, kRed, kGreen, kBlue});
}

// Keeps the builder's encoder list as it was, whatever the test does to it.
class EncoderListGuard {
 public:
  // ImageEncoders() hands out the list itself, so the guard takes a full copy and must be made
  // before the first change.
  EncoderListGuard() : saved_(ImageEncoders()) {}
  // Runs on every way out of the test, also when an ASSERT returns early, so tests that look for
  // the BMP encoder later find the list intact.
  ~EncoderListGuard() { ImageEncoders() = saved_; }

 private:
  std::vector<ImageCodecInfo> saved_;
};

TEST(ImagingTest, WithoutABmpEncoderTheArgbConversionPrintsErrorAndWritesNothing) {
  TestFolder dir;
  const std::u16string name = Wide(dir.Write("a.png", PngRgb(2, 1, {kRed, kBlue})));
  EncoderListGuard guard;
  struct Case {
    const char* name;
    std::vector<ImageCodecInfo> encoders;
  };
  // The second case has a BMP encoder in all but spelling: the MIME type is compared exactly, and
  // "image/BMP" does not count.
  const Case cases[] = {
      {"no encoders", {}},
      {"the MIME type differs in case", {{ClassId{1}, u"image/png"}, {ClassId{2}, u"image/BMP"}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ImageEncoders() = k.encoders;
    ClassId clsid{};
    // A recognisable value, so that a failed search that cleared or set the id would be noticed.
    clsid.fill(0x77);
    EXPECT_EQ(FindBmpEncoder(&clsid), -1);
    EXPECT_EQ(clsid[0], 0x77);

    std::vector<uint8_t> argb(8, kUntouched);
    // Capturing starts just before the conversion and ends when the text is fetched, so only the
    // conversion's own output is compared.
    testing::internal::CaptureStdout();
    // The result is still the full 2 * 1 * 4 = 8 bytes although nothing is written, so it does not
    // tell this failure from success; only the printed text and the untouched buffer do.
    EXPECT_EQ(ConvertToArgb8888(name, argb), 8u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "error\n!");
    EXPECT_EQ(argb, std::vector<uint8_t>(8, kUntouched));

    // RGB565 makes no such check.
    std::vector<uint8_t> rgb565(4, kUntouched);
    EXPECT_EQ(ConvertToRgb565(name, rgb565), 4u);
    EXPECT_EQ(rgb565, Rgb565Bytes({0xF800, 0x001F}));
  }
  // With the BMP encoder second, the index must be 1 and the id that entry's own, which rules out
  // a search that just returns the first one.
  ImageEncoders() = {{ClassId{9}, u"image/png"}, {ClassId{7}, u"image/bmp"}};
  ClassId clsid{};
  EXPECT_EQ(FindBmpEncoder(&clsid), 1);
  EXPECT_EQ(clsid, ClassId{7});
}

}  // namespace
