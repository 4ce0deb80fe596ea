/*
 * Turns camera pixels and overlays into screen bytes with integer arithmetic, in memory the caller
 * owns, keeping no state between calls. Order matters: rv_draw_frame replaces the whole canvas,
 * rv_draw_overlay blends with what is already there, and rv_put_screen reads the finished result.
 * Each pixel drawn has a zero top byte. Pixels in frames, overlays and the screen are handled byte
 * by byte, so neither their alignment nor the host's byte order matters. Buffers must be as large
 * as the given sizes and strides imply, as nothing here can check that.
 */
#include "compose.h"

#include <string.h>

namespace {

uint8_t clamp_channel(int32_t v) {
  if (v < 0)
    return 0;
  if (v > 255)
    return 255;
  return static_cast<uint8_t>(v);
}

uint32_t xrgb(uint32_t r, uint32_t g, uint32_t b) { return r << 16 | g << 8 | b; }

uint32_t load_le32(const uint8_t *at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
         static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

uint16_t load_le16(const uint8_t *at) { return static_cast<uint16_t>(at[0] | at[1] << 8); }

// Where a span of length `inner` starts inside or around `outer`, centred: the
// first canvas position it covers and the first of its own positions shown.
void centre(uint32_t outer, uint32_t inner, uint32_t *to, uint32_t *from, uint32_t *count) {
  // With outer 800, an inner of 1280 gives to 0, from 240, count 800; an inner of 640 gives to 80,
  // from 0, count 640.
  if (inner >= outer) {
    *to = 0;
    *from = (inner - outer) / 2;
    *count = outer;
  } else {
    *to = (outer - inner) / 2;
    *from = 0;
    *count = inner;
  }
}

}  // namespace

extern "C" {

uint8_t rv_blend_channel(uint8_t src, uint8_t dst, uint8_t alpha) {
  // The sum is at most 255 * 255 = 65025, well within 32 bits. Adding 127 before dividing rounds
  // to nearest: src 200 over dst 100 at alpha 128 gives 38300, then 38427 / 255 = 150.
  const uint32_t t = uint32_t{src} * alpha + uint32_t{dst} * (255u - alpha);
  return static_cast<uint8_t>((t + 127u) / 255u);
}

uint32_t rv_blend_pixel(uint32_t dst_xrgb, uint32_t src_argb) {
  const uint8_t a = static_cast<uint8_t>(src_argb >> 24);
  // The two shortcuts give exactly what the blend would, and skip the arithmetic for fully opaque
  // and fully clear pixels.
  if (a == 255)
    return src_argb & 0xFFFFFFu;
  if (a == 0)
    return dst_xrgb & 0xFFFFFFu;
  const uint8_t r = rv_blend_channel(static_cast<uint8_t>(src_argb >> 16),
                                     static_cast<uint8_t>(dst_xrgb >> 16), a);
  const uint8_t g = rv_blend_channel(static_cast<uint8_t>(src_argb >> 8),
                                     static_cast<uint8_t>(dst_xrgb >> 8), a);
  const uint8_t b =
      rv_blend_channel(static_cast<uint8_t>(src_argb), static_cast<uint8_t>(dst_xrgb), a);
  return xrgb(r, g, b);
}

uint16_t rv_pack_rgb565(uint32_t pixel) {
  const uint32_t r = (pixel >> 16) & 0xFF, g = (pixel >> 8) & 0xFF, b = pixel & 0xFF;
  return static_cast<uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | b >> 3);
}

uint32_t rv_unpack_rgb565(uint16_t word) {
  const uint32_t r = (word >> 11) & 0x1F, g = (word >> 5) & 0x3F, b = word & 0x1F;
  // A 5-bit 16 becomes 128 | 4 = 132, and a 6-bit 32 becomes 128 | 2 = 130. Packing drops the
  // repeated bits again, so a word survives unpacking and repacking unchanged.
  return xrgb(r << 3 | r >> 2, g << 2 | g >> 4, b << 3 | b >> 2);
}

uint32_t rv_yuv_to_xrgb(uint8_t y, uint8_t u, uint8_t v) {
  const int32_t c = int32_t{y} - 16, d = int32_t{u} - 128, e = int32_t{v} - 128;
  // The sums can leave 0..255, hence the signed arithmetic and the clamp. With U and V at 128, Y
  // 16 gives 0, Y 235 gives 65390 >> 8 = 255, and Y 255 gives 278, clamped to 255.
  const uint8_t r = clamp_channel((298 * c + 409 * e + 128) >> 8);
  const uint8_t g = clamp_channel((298 * c - 100 * d - 208 * e + 128) >> 8);
  const uint8_t b = clamp_channel((298 * c + 516 * d + 128) >> 8);
  return xrgb(r, g, b);
}

void rv_clear(struct rv_canvas *canvas) {
  memset(canvas->pixels, 0, size_t{canvas->width} * canvas->height * 4);
}

void rv_draw_frame(struct rv_canvas *canvas, const uint8_t *frame, enum rv_frame_format format,
                   uint32_t width, uint32_t height, size_t stride) {
  // Two pixels share four bytes, so a last unpaired pixel is dropped: width 5 is drawn as 4.
  if (format == RV_FRAME_YUYV)
    width &= ~1u;
  uint32_t to_x, from_x, cols, to_y, from_y, rows;
  centre(canvas->width, width, &to_x, &from_x, &cols);
  centre(canvas->height, height, &to_y, &from_y, &rows);
  // Clearing is needed only where a border will show; otherwise the frame overwrites every pixel,
  // old overlays included.
  if (cols < canvas->width || rows < canvas->height)
    rv_clear(canvas);
  for (uint32_t row = 0; row < rows; ++row) {
    const uint8_t *src = frame + (from_y + row) * stride;
    uint32_t *dst = canvas->pixels + size_t{to_y + row} * canvas->width + to_x;
    switch (format) {
      case RV_FRAME_BGRX32:
        for (uint32_t i = 0; i < cols; ++i)
          dst[i] = load_le32(src + size_t{from_x + i} * 4) & 0xFFFFFFu;
        break;
      case RV_FRAME_XRGB32:
        for (uint32_t i = 0; i < cols; ++i) {
          const uint8_t *p = src + size_t{from_x + i} * 4;
          dst[i] = xrgb(p[1], p[2], p[3]);
        }
        break;
      case RV_FRAME_RGB565:
        for (uint32_t i = 0; i < cols; ++i)
          dst[i] = rv_unpack_rgb565(load_le16(src + size_t{from_x + i} * 2));
        break;
      case RV_FRAME_YUYV:
        for (uint32_t i = 0; i < cols; ++i) {
          // Cropping can start on an odd pixel, so the pair is found from the position in the
          // frame, not from i. Pixel 5 lies in the pair at byte 8 and takes its Y from byte 10,
          // with U and V from bytes 9 and 11.
          const uint32_t x = from_x + i;
          const uint8_t *pair = src + size_t{x / 2} * 4;
          dst[i] = rv_yuv_to_xrgb(pair[(x & 1) ? 2 : 0], pair[1], pair[3]);
        }
        break;
    }
  }
}

void rv_draw_overlay(struct rv_canvas *canvas, const struct rv_overlay *overlay, int32_t x,
                     int32_t y) {
  // 64-bit edges keep x plus width from overflowing. An overlay 50 wide at x = -10 covers canvas
  // columns 0 to 39, and its own first 10 columns are skipped through left - x.
  const int64_t left = x > 0 ? x : 0, top = y > 0 ? y : 0;
  int64_t right = int64_t{x} + overlay->width, bottom = int64_t{y} + overlay->height;
  if (right > canvas->width)
    right = canvas->width;
  if (bottom > canvas->height)
    bottom = canvas->height;
  // An overlay wholly off the canvas, or one with no width or height, draws nothing.
  if (left >= right || top >= bottom)
    return;
  // Any depth other than 16 is read as 32-bit ARGB.
  const size_t bytes = overlay->bits_per_pixel == 16 ? 2 : 4;
  for (int64_t cy = top; cy < bottom; ++cy) {
    const uint8_t *src =
        overlay->pixels + (static_cast<size_t>(cy - y) * overlay->width +
                           static_cast<size_t>(left - x)) * bytes;
    // dst is the start of the canvas row and is indexed by canvas column, while src already starts
    // at the first visible overlay pixel.
    uint32_t *dst = canvas->pixels + static_cast<size_t>(cy) * canvas->width;
    for (int64_t cx = left; cx < right; ++cx, src += bytes) {
      if (bytes == 2)
        dst[cx] = rv_unpack_rgb565(load_le16(src));
      else
        dst[cx] = rv_blend_pixel(dst[cx], load_le32(src));
    }
  }
}

void rv_put_screen(const struct rv_canvas *canvas, uint8_t *screen, enum rv_screen_format format,
                   size_t stride) {
  // Just the pixels of each row are written; bytes between the row's end and the stride keep their
  // contents.
  for (uint32_t row = 0; row < canvas->height; ++row) {
    const uint32_t *src = canvas->pixels + size_t{row} * canvas->width;
    uint8_t *dst = screen + row * stride;
    if (format == RV_SCREEN_XRGB8888) {
      for (uint32_t i = 0; i < canvas->width; ++i) {
        const uint32_t p = src[i];
        dst[i * 4] = static_cast<uint8_t>(p);
        dst[i * 4 + 1] = static_cast<uint8_t>(p >> 8);
        dst[i * 4 + 2] = static_cast<uint8_t>(p >> 16);
        dst[i * 4 + 3] = 0;
      }
    } else {
      for (uint32_t i = 0; i < canvas->width; ++i) {
        // Low byte first, as the little-endian screen word requires: pure red packs to 0xF800 and
        // is stored as 0x00, 0xF8.
        const uint16_t w = rv_pack_rgb565(src[i]);
        dst[i * 2] = static_cast<uint8_t>(w);
        dst[i * 2 + 1] = static_cast<uint8_t>(w >> 8);
      }
    }
  }
}

}  // extern "C"
