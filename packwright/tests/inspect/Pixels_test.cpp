#include "Pixels.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "Font.h"
#include "PixelRules.h"

namespace inspect {
namespace {

TEST(Pixels, Rgb565ExpandsByBitReplication) {
  struct Case {
    uint16_t word;
    std::array<uint8_t, 3> rgb;
  };
  const std::vector<Case> cases = {
      {0xF800, {255, 0, 0}},
      {0x07E0, {0, 255, 0}},
      {0x001F, {0, 0, 255}},
      {0xFFFF, {255, 255, 255}},
      {0x0000, {0, 0, 0}},
      // 10000 100000 10000: the top bits repeat into the low ones.
      {0x8410, {132, 130, 132}},
      // 00001 000001 00001: the lowest step of each channel.
      {0x0821, {8, 4, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(package::UnpackRgb565(c.word), c.rgb);
  }
}

TEST(Pixels, DecodesRowsInStoredOrder) {
  // 2 x 2 RGB565, little-endian words: red, green / blue, white.
  const std::vector<uint8_t> rgb565 = {0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00, 0xFF, 0xFF};
  const Picture small = DecodePixels(package::kRgb565, 2, 2, rgb565);
  EXPECT_EQ(small.channels, 3);
  EXPECT_EQ(small.pixels, (std::vector<uint8_t>{255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255}));

  // ARGB8888 is stored blue, green, red, alpha; straight alpha is kept.
  const std::vector<uint8_t> argb = {0x33, 0x22, 0x11, 0xFF, 0x10, 0x20,
                                     0x30, 0x00, 0x01, 0x02, 0x03, 0x80};
  const Picture wide = DecodePixels(package::kArgb8888, 3, 1, argb);
  EXPECT_EQ(wide.channels, 4);
  EXPECT_EQ(wide.pixels, (std::vector<uint8_t>{0x11, 0x22, 0x33, 0xFF, 0x30, 0x20, 0x10, 0x00, 0x03,
                                               0x02, 0x01, 0x80}));
}

TEST(Font, DrawsGlyphRowsAndClipsAtTheEdges) {
  // '1' scaled by 2 at (0, 0): its top row 00100 lights columns 4 and 5.
  Picture picture(12, 14, 3);
  DrawText(picture, 0, 0, "1", 2, {9, 9, 9});
  for (uint32_t x = 0; x < 12; ++x) {
    EXPECT_EQ(picture.At(x, 0)[0], x == 4 || x == 5 ? 9 : 0) << x;
  }
  EXPECT_EQ(TextWidth("1", 2), 10);
  EXPECT_EQ(TextWidth("ID 7", 1), 23);

  // Text partly or wholly outside the picture draws only what is inside. '8'
  // at (-1, -1) shows its rows 1 to 3 and columns 1 to 3: only row 3, 01110,
  // has pixels there, along the bottom. The other texts cover the picture
  // with blank parts of their glyphs only.
  Picture tiny(3, 3, 4);
  DrawText(tiny, -1, -1, "8", 1, {1, 2, 3});
  DrawText(tiny, -4, -3, "8x?", 3, {7, 7, 7});
  DrawText(tiny, 2, 2, "0123456789", 1, {7, 7, 7});
  DrawText(tiny, 100, 100, "D", 1, {7, 7, 7});
  std::vector<uint8_t> expected(3 * 3 * 4, 0);
  for (size_t x = 0; x < 3; ++x) {
    const size_t at = (2 * 3 + x) * 4;
    expected[at] = 1;
    expected[at + 1] = 2;
    expected[at + 2] = 3;
    expected[at + 3] = 0xFF;
  }
  EXPECT_EQ(tiny.pixels, expected);
}

TEST(Font, UnknownCharactersShowAsQuestionMarks) {
  EXPECT_EQ(GlyphFor('~'), GlyphFor('?'));
  EXPECT_NE(GlyphFor('0'), GlyphFor('8'));
  EXPECT_NE(GlyphFor('I'), GlyphFor('1'));
}

}  // namespace
}  // namespace inspect
