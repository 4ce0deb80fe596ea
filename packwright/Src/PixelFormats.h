// The pixel layouts of image entries, made from straight RGBA pixels.
#pragma once

#include <cstddef>
#include <cstdint>

// `pixels` RGBA pixels to little-endian RGB565 words (2 bytes each).
void RgbaToRgb565(const uint8_t* rgba, size_t pixels, uint8_t* out);
// `pixels` RGBA pixels to the bytes blue, green, red, alpha (4 bytes each).
void RgbaToArgb8888(const uint8_t* rgba, size_t pixels, uint8_t* out);
