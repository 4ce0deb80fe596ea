// The pixel layouts of image entries, made from straight RGBA pixels.
#pragma once

#include <cstddef>
#include <cstdint>

// Each channel keeps its top bits: red and blue 5, green 6. No dithering; a
// translucent pixel keeps its own colour.
constexpr uint16_t Rgb565(uint8_t red, uint8_t green, uint8_t blue) {
  return static_cast<uint16_t>((red >> 3) << 11 | (green >> 2) << 5 | blue >> 3);
}

// `pixels` RGBA pixels to little-endian RGB565 words (2 bytes each).
void RgbaToRgb565(const uint8_t* rgba, size_t pixels, uint8_t* out);
// `pixels` RGBA pixels to the bytes blue, green, red, alpha (4 bytes each).
void RgbaToArgb8888(const uint8_t* rgba, size_t pixels, uint8_t* out);
