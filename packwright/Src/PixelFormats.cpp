#include "PixelFormats.h"

void RgbaToRgb565(const uint8_t* rgba, size_t pixels, uint8_t* out) {
  for (size_t i = 0; i < pixels; ++i, rgba += 4, out += 2) {
    const uint16_t word = Rgb565(rgba[0], rgba[1], rgba[2]);
    out[0] = static_cast<uint8_t>(word);
    out[1] = static_cast<uint8_t>(word >> 8);
  }
}

void RgbaToArgb8888(const uint8_t* rgba, size_t pixels, uint8_t* out) {
  for (size_t i = 0; i < pixels; ++i, rgba += 4, out += 4) {
    out[0] = rgba[2];
    out[1] = rgba[1];
    out[2] = rgba[0];
    out[3] = rgba[3];
  }
}
