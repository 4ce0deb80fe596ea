// The picture rule: blending, packing, the YUYV conversion, centring the
// frame and clipping the overlays.
#include "compose.h"

#include "PixelRules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Tries every source and alpha value against every fifth destination value, which takes in both 0
// and 255.
TEST(Compose, BlendRoundsToTheNearestOfTheExactValue) {
  for (unsigned a = 0; a < 256; ++a)
    for (unsigned s = 0; s < 256; ++s)
      for (unsigned d = 0; d < 256; d += 5) {
        // The numerator is a whole number and 255 is odd, so the quotient never falls exactly on a
        // half and the rounding of ties cannot matter.
        const double exact = (s * a + d * (255.0 - a)) / 255.0;
        ASSERT_EQ(rv_blend_channel(s, d, a), static_cast<unsigned>(std::lround(exact)))
            << "src " << s << " dst " << d << " alpha " << a;
      }
}

// Straight alpha means that the colour is not multiplied by its alpha beforehand. The first case
// shows the difference: white with alpha 0 must leave the frame alone, where a premultiplied blend
// would add the white.
TEST(Compose, BlendPixelTakesStraightAlpha) {
  struct Case {
    uint32_t dst, src, want;
  };
  // In the quarter red case alpha is 0x40, or 64: red becomes 64 (0x40) and blue keeps 255 - 64 =
  // 191 (0xBF).
  const Case cases[] = {
      {0x102030, 0x00FFFFFF, 0x102030},  // transparent: the frame stays
      {0x102030, 0xFF405060, 0x405060},  // opaque: the overlay's colour
      {0x000000, 0x80FFFFFF, 0x808080},  // half white over black: 128 * 255 / 255
      {0xFFFFFF, 0x80000000, 0x7F7F7F},  // half black over white: 127 * 255 / 255
      {0x0000FF, 0x40FF0000, 0x4000BF},  // a quarter red over blue
      {0xFF123456, 0x00FFFFFF, 0x123456},  // the frame's unused byte never shows
  };
  for (const Case &c : cases)
    EXPECT_EQ(rv_blend_pixel(c.dst, c.src), c.want) << std::hex << c.dst << " " << c.src;
}

TEST(Compose, Rgb565IsTheBuildersPacking) {
  // The step of 7 is odd, so the low byte still runs through all 256 values while the sweep stays
  // short.
  for (uint32_t p = 0; p < (1u << 24); p += 7) {
    const uint16_t want = package::PackRgb565(p >> 16, p >> 8 & 0xFF, p & 0xFF);
    ASSERT_EQ(rv_pack_rgb565(p), want) << std::hex << p;
  }
  // All 65536 words are tried. Packing an unpacked word must give the same word back, so widening
  // to 8 bits loses nothing.
  for (uint32_t w = 0; w < 0x10000; ++w) {
    const auto rgb = package::UnpackRgb565(static_cast<uint16_t>(w));
    ASSERT_EQ(rv_unpack_rgb565(static_cast<uint16_t>(w)),
              uint32_t{rgb[0]} << 16 | uint32_t{rgb[1]} << 8 | rgb[2]);
    ASSERT_EQ(rv_pack_rgb565(rv_unpack_rgb565(static_cast<uint16_t>(w))), w);
  }
}

TEST(Compose, YuvFollowsTheStudioRange) {
  struct Case {
    uint8_t y, u, v;
    uint32_t want;
  };
  // Luma 0 and 255 lie outside 16 to 235 and must clamp to black and white. The green case keeps a
  // blue of 1 because its exact blue is about 0.9. The red case has an exact red of about 254.4
  // yet wants 255, within the single step that the sweep below allows.
  const Case cases[] = {
      {16, 128, 128, 0x000000},  {235, 128, 128, 0xFFFFFF}, {0, 128, 128, 0x000000},
      {255, 128, 128, 0xFFFFFF}, {126, 128, 128, 0x808080}, {81, 90, 240, 0xFF0000},
      {145, 54, 34, 0x00FF01},   {41, 240, 110, 0x0000FF},
  };
  for (const Case &c : cases)
    EXPECT_EQ(rv_yuv_to_xrgb(c.y, c.u, c.v), c.want)
        << int{c.y} << " " << int{c.u} << " " << int{c.v};
  // Within one step of the real-valued conversion everywhere.
  for (int y = 16; y <= 235; y += 3)
    for (int u = 16; u <= 240; u += 4)
      for (int v = 16; v <= 240; v += 4) {
        const double c = 255.0 / 219 * (y - 16), d = 255.0 / 224 * (u - 128),
                     e = 255.0 / 224 * (v - 128);
        const double ref[3] = {c + 1.402 * e, c - 0.344136 * d - 0.714136 * e, c + 1.772 * d};
        const uint32_t got = rv_yuv_to_xrgb(y, u, v);
        for (int i = 0; i < 3; ++i) {
          // Many combinations of y, u and v lie outside the RGB cube, so the reference is clamped
          // as the converted channel is.
          const double want = std::fmin(255, std::fmax(0, ref[i]));
          // Shifts of 16, 8 and 0 pick red, green and blue, in the order of ref.
          const int channel = static_cast<int>(got >> (16 - 8 * i) & 0xFF);
          ASSERT_LE(std::fabs(channel - want), 1.0) << y << " " << u << " " << v << " " << i;
        }
      }
}

// Owns the pixels that its rv_canvas points into. A copy would still point at the pixels of the
// object it was copied from, so the tests use each one in place.
struct Canvas {
  std::vector<uint32_t> pixels;
  rv_canvas canvas;
  Canvas(uint32_t w, uint32_t h, uint32_t fill) : pixels(size_t{w} * h, fill) {
    canvas = {pixels.data(), w, h};
  }
  uint32_t at(uint32_t x, uint32_t y) const { return pixels[size_t{y} * canvas.width + x]; }
};

std::vector<uint8_t> xrgb_frame(uint32_t w, uint32_t h, size_t stride) {
  // Each pixel names its own place: red x, green y.
  std::vector<uint8_t> f(stride * h, 0xEE);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      // Blue comes first in memory. The 0x99 in the unused byte and the 0xEE left in the row
      // padding would both show up in a comparison if they were read as colour.
      uint8_t *p = &f[y * stride + x * 4];
      p[0] = 0, p[1] = static_cast<uint8_t>(y), p[2] = static_cast<uint8_t>(x), p[3] = 0x99;
    }
  return f;
}

// The shifts in the table are (frame - canvas) / 2 rounded towards zero. A frame 7 wide on a
// canvas of 6 gives 1 / 2 = 0, so the last column is cut. A frame 3 wide gives -3 / 2 = -1, so one
// border column is on the left and two are on the right.
TEST(Compose, FrameIsCentredCroppedOrBordered) {
  struct Case {
    const char *name;
    uint32_t frame_w, frame_h, canvas_w, canvas_h;
    int32_t shift_x, shift_y;  // frame position of canvas (0, 0)
  };
  const Case cases[] = {
      {"same size", 6, 4, 6, 4, 0, 0},
      {"larger: its middle", 10, 8, 6, 4, 2, 2},
      {"odd larger: the extra column cut on the right", 7, 4, 6, 4, 0, 0},
      {"smaller: a black border", 4, 2, 6, 4, -1, -1},
      {"odd smaller: the extra border on the right", 3, 4, 6, 4, -1, 0},
      {"wider, lower", 10, 2, 6, 4, 2, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Eight spare bytes a row make the stride differ from the width, so code that steps by width
    // alone fails.
    const size_t stride = c.frame_w * 4 + 8;
    const std::vector<uint8_t> frame = xrgb_frame(c.frame_w, c.frame_h, stride);
    // The grey fill is neither black nor a frame colour, so a border left unpainted is noticed.
    Canvas canvas(c.canvas_w, c.canvas_h, 0x555555);
    rv_draw_frame(&canvas.canvas, frame.data(), RV_FRAME_BGRX32, c.frame_w, c.frame_h, stride);
    for (uint32_t y = 0; y < c.canvas_h; ++y)
      for (uint32_t x = 0; x < c.canvas_w; ++x) {
        const int32_t fx = static_cast<int32_t>(x) + c.shift_x;
        const int32_t fy = static_cast<int32_t>(y) + c.shift_y;
        const bool inside = fx >= 0 && fy >= 0 && fx < static_cast<int32_t>(c.frame_w) &&
                            fy < static_cast<int32_t>(c.frame_h);
        const uint32_t want = inside ? static_cast<uint32_t>(fx) << 16 | static_cast<uint32_t>(fy) << 8 : 0;
        ASSERT_EQ(canvas.at(x, y), want) << "at " << x << "," << y;
      }
  }
}

TEST(Compose, FrameFormatsGiveTheSameColours) {
  // Words are stored low byte first: 0x00, 0xF8 is 0xF800, full red.
  const uint8_t rgb565[] = {0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00, 0xFF, 0xFF};
  Canvas a(4, 1, 1);
  rv_draw_frame(&a.canvas, rgb565, RV_FRAME_RGB565, 4, 1, sizeof rgb565);
  EXPECT_EQ(a.pixels, (std::vector<uint32_t>{0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF}));

  // Here the unused byte comes first, so 0x99 is skipped and 0x11, 0x22, 0x33 are red, green and
  // blue.
  const uint8_t xrgb[] = {0x99, 0x11, 0x22, 0x33, 0x99, 0xFF, 0x00, 0x80};
  Canvas x(2, 1, 1);
  rv_draw_frame(&x.canvas, xrgb, RV_FRAME_XRGB32, 2, 1, sizeof xrgb);
  EXPECT_EQ(x.pixels, (std::vector<uint32_t>{0x112233, 0xFF0080}));

  // Two pixel pairs: red then green share nothing but their chroma pair.
  const uint8_t yuyv[] = {16, 128, 235, 128, 81, 90, 81, 240};
  Canvas b(4, 1, 1);
  rv_draw_frame(&b.canvas, yuyv, RV_FRAME_YUYV, 4, 1, sizeof yuyv);
  EXPECT_EQ(b.pixels, (std::vector<uint32_t>{0x000000, 0xFFFFFF, rv_yuv_to_xrgb(81, 90, 240),
                                             rv_yuv_to_xrgb(81, 90, 240)}));

  // A YUYV frame wider than the screen by an odd count keeps its pairs.
  const uint8_t wide[] = {16, 128, 50, 128, 100, 128, 150, 128};
  // Centring cuts (4 - 1) / 2 = 1 pixel on the left, so the one visible pixel is the second of its
  // pair, with luma 50.
  Canvas c(1, 1, 1);
  rv_draw_frame(&c.canvas, wide, RV_FRAME_YUYV, 4, 1, sizeof wide);
  EXPECT_EQ(c.pixels[0], rv_yuv_to_xrgb(50, 128, 128));
}

TEST(Compose, OverlaysAreClippedAtEveryEdge) {
  // A 3 x 2 ARGB overlay of opaque pixels naming their place, at each offset.
  std::vector<uint8_t> argb;
  for (uint32_t y = 0; y < 2; ++y)
    for (uint32_t x = 0; x < 3; ++x) {
      // Places count from 1, so that even the overlay's first pixel differs from black.
      const uint8_t px[] = {static_cast<uint8_t>(y + 1), 0, static_cast<uint8_t>(x + 1), 0xFF};
      argb.insert(argb.end(), px, px + 4);
    }
  // The offsets cover full, partial and no overlap. At 3,2 two of the three columns remain, at 4,3
  // a single pixel, and at -3,0 or 5,0 nothing. The INT32 extremes check that clipping survives
  // positions where 32-bit sums would overflow.
  const rv_overlay overlay = {argb.data(), 3, 2, 32};
  const int32_t offsets[][2] = {{0, 0}, {-1, 0}, {0, -1}, {3, 2}, {4, 3}, {-3, 0}, {5, 0},
                                {0, 4}, {-2, -1}, {INT32_MIN, 0}, {INT32_MAX, INT32_MAX}};
  for (const auto &o : offsets) {
    SCOPED_TRACE(testing::Message() << "at " << o[0] << "," << o[1]);
    Canvas canvas(5, 4, 0x777777);
    rv_draw_overlay(&canvas.canvas, &overlay, o[0], o[1]);
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t x = 0; x < 5; ++x) {
        // Widened to 64 bits because x - INT32_MIN does not fit in 32.
        const int64_t ox = int64_t{x} - o[0], oy = int64_t{y} - o[1];
        const bool inside = ox >= 0 && oy >= 0 && ox < 3 && oy < 2;
        const uint32_t want =
            inside ? static_cast<uint32_t>((ox + 1) << 16 | (oy + 1)) : 0x777777u;
        ASSERT_EQ(canvas.at(x, y), want) << "at " << x << "," << y;
      }
  }
}

TEST(Compose, Rgb565OverlaysAreOpaqueAndLaterOnesOnTop) {
  const uint8_t rgb565[] = {0x00, 0xF8, 0x1F, 0x00};  // red, blue
  const uint8_t argb[] = {0x00, 0xFF, 0x00, 0x80};    // half green
  const rv_overlay first = {rgb565, 2, 1, 16}, second = {argb, 1, 1, 32};
  Canvas canvas(2, 1, 0x101010);
  rv_draw_overlay(&canvas.canvas, &first, 0, 0);
  rv_draw_overlay(&canvas.canvas, &second, 1, 0);
  EXPECT_EQ(canvas.at(0, 0), 0xFF0000u);
  // The half green blends with the blue that the first overlay left there, not with the canvas's
  // 0x101010, which proves the drawing order.
  EXPECT_EQ(canvas.at(1, 0), rv_blend_pixel(0x0000FF, 0x8000FF00));
}

TEST(Compose, ScreensGetTheirFormatAndStride) {
  Canvas canvas(2, 2, 0);
  canvas.pixels = {0xFF0000, 0x00FF00, 0x0000FF, 0x8C8C8C};
  // Two pixels fill 8 of the 12 bytes in a row; the other four must keep their 0xAB.
  std::vector<uint8_t> wide(2 * 12, 0xAB);
  rv_put_screen(&canvas.canvas, wide.data(), RV_SCREEN_XRGB8888, 12);
  EXPECT_EQ(wide, (std::vector<uint8_t>{0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xAB, 0xAB, 0xAB, 0xAB,
                                        0xFF, 0, 0, 0, 0x8C, 0x8C, 0x8C, 0, 0xAB, 0xAB, 0xAB, 0xAB}));
  std::vector<uint8_t> narrow(2 * 6, 0xAB);
  rv_put_screen(&canvas.canvas, narrow.data(), RV_SCREEN_RGB565, 6);
  // Grey 0x8C8C8C packs to 17, 35, 17, which is 0x8C71, stored as 0x71, 0x8C.
  EXPECT_EQ(narrow, (std::vector<uint8_t>{0x00, 0xF8, 0xE0, 0x07, 0xAB, 0xAB, 0x1F, 0x00, 0x71,
                                          0x8C, 0xAB, 0xAB}));
}

}  // namespace
