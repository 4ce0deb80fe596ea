// How a screen picture is made: the camera's frame, centred on a canvas of
// the screen's size, then each overlay blended over it, then the canvas
// packed into the screen's format. The canvas holds 8-bit channels (XRGB, one
// 32-bit word a pixel), so an RGB565 screen is packed once, at the end.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Camera frame formats, by how their bytes lie in memory.
enum rv_frame_format {
  RV_FRAME_BGRX32,  // bytes blue, green, red, unused (V4L2 XBGR32 and BGR32)
  RV_FRAME_XRGB32,  // bytes unused, red, green, blue (V4L2 XRGB32 and RGB32)
  RV_FRAME_RGB565,  // a little-endian RGB565 word (V4L2 RGB565)
  RV_FRAME_YUYV,    // bytes Y0 U Y1 V for two pixels, BT.601 studio range
};

// Screen formats: a little-endian 0x00RRGGBB word, or an RGB565 word.
enum rv_screen_format {
  RV_SCREEN_XRGB8888,
  RV_SCREEN_RGB565,
};

struct rv_canvas {
  uint32_t *pixels;  // width * height words, rows back to back
  uint32_t width;
  uint32_t height;
};

// One overlay as a package stores it: 16 (RGB565) or 32 (ARGB8888) bits a
// pixel, rows of exactly width pixels.
struct rv_overlay {
  const uint8_t *pixels;
  uint32_t width;
  uint32_t height;
  uint32_t bits_per_pixel;
};

// One channel of src drawn with alpha over dst: (src * a + dst * (255 - a)) / 255,
// rounded to the nearest integer (halves cannot occur).
uint8_t rv_blend_channel(uint8_t src, uint8_t dst, uint8_t alpha);

// A straight-alpha ARGB word drawn source-over on an XRGB word.
uint32_t rv_blend_pixel(uint32_t dst_xrgb, uint32_t src_argb);

// RGB565 packs each channel's top bits (red and blue 5, green 6), as the
// builder packs its RGB565 entries; unpacking repeats the top bits, so 0 stays
// 0 and all ones becomes 255.
uint16_t rv_pack_rgb565(uint32_t xrgb);
uint32_t rv_unpack_rgb565(uint16_t word);

// BT.601 studio range in integers: C = Y - 16, D = U - 128, E = V - 128;
// R = (298 C + 409 E + 128) >> 8, G = (298 C - 100 D - 208 E + 128) >> 8,
// B = (298 C + 516 D + 128) >> 8, each clamped to 0..255.
uint32_t rv_yuv_to_xrgb(uint8_t y, uint8_t u, uint8_t v);

// The frame centred on the canvas: a larger frame is cropped evenly (its
// middle shown), a smaller one bordered in black; never scaled. An odd
// difference leaves the extra pixel on the right or bottom. stride is the
// frame's bytes per row; a YUYV frame of odd width shows its even part.
void rv_draw_frame(struct rv_canvas *canvas, const uint8_t *frame, enum rv_frame_format format,
                   uint32_t width, uint32_t height, size_t stride);

// The canvas all black.
void rv_clear(struct rv_canvas *canvas);

// The overlay with its top-left corner at (x, y), clipped to the canvas:
// ARGB8888 blended source-over, RGB565 opaque.
void rv_draw_overlay(struct rv_canvas *canvas, const struct rv_overlay *overlay, int32_t x,
                     int32_t y);

// The canvas into a screen of the same size; stride is the screen's bytes per
// row, at least width * 4 or width * 2.
void rv_put_screen(const struct rv_canvas *canvas, uint8_t *screen, enum rv_screen_format format,
                   size_t stride);

#ifdef __cplusplus
}
#endif
