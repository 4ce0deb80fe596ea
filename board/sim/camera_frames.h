// The frames the simulated camera gives, shared by the camera and the tests
// that compute what a program should have shown from them.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

// Camera formats by name, as scenarios and the camera's mode file give them.
enum camera_format { CAMERA_XBGR32, CAMERA_XRGB32, CAMERA_RGB565, CAMERA_YUYV };

inline bool camera_format_named(const char *name, camera_format *out) {
  static const struct {
    const char *name;
    camera_format format;
  } names[] = {{"xbgr32", CAMERA_XBGR32},
               {"xrgb32", CAMERA_XRGB32},
               {"rgb565", CAMERA_RGB565},
               {"yuyv", CAMERA_YUYV}};
  for (const auto &n : names)
    if (strcmp(n.name, name) == 0) {
      *out = n.format;
      return true;
    }
  return false;
}

inline uint32_t camera_bytes_per_pixel(camera_format f) {
  return f == CAMERA_RGB565 || f == CAMERA_YUYV ? 2 : 4;
}

inline uint8_t camera_clamp(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// BT.601 studio range, in integers.
inline void camera_rgb_to_yuv(uint8_t r, uint8_t g, uint8_t b, uint8_t *y, uint8_t *u,
                              uint8_t *v) {
  *y = camera_clamp(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
  *u = camera_clamp(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
  *v = camera_clamp(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
}

// One frame of width x height pixels from rgb (3 bytes a pixel, rows back to
// back), rows of width * bytes-per-pixel bytes. A YUYV pair takes the chroma
// of its left pixel (YUYV widths are even).
inline void camera_fill(camera_format f, uint32_t width, uint32_t height, const uint8_t *rgb,
                        uint8_t *out) {
  const size_t row = size_t{width} * camera_bytes_per_pixel(f);
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t *src = rgb + size_t{y} * width * 3;
    uint8_t *dst = out + y * row;
    for (uint32_t x = 0; x < width; ++x, src += 3) {
      const uint8_t r = src[0], g = src[1], b = src[2];
      switch (f) {
        case CAMERA_XBGR32:
          dst[x * 4] = b, dst[x * 4 + 1] = g, dst[x * 4 + 2] = r, dst[x * 4 + 3] = 0;
          break;
        case CAMERA_XRGB32:
          dst[x * 4] = 0, dst[x * 4 + 1] = r, dst[x * 4 + 2] = g, dst[x * 4 + 3] = b;
          break;
        case CAMERA_RGB565: {
          const uint16_t w = static_cast<uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | b >> 3);
          dst[x * 2] = static_cast<uint8_t>(w), dst[x * 2 + 1] = static_cast<uint8_t>(w >> 8);
          break;
        }
        case CAMERA_YUYV: {
          uint8_t yy, u, v;
          camera_rgb_to_yuv(r, g, b, &yy, &u, &v);
          dst[x * 2] = yy;
          if ((x & 1) == 0) {
            dst[x * 2 + 1] = u;
            if (x + 1 < width) dst[x * 2 + 3] = v;
          }
          break;
        }
      }
    }
  }
}
