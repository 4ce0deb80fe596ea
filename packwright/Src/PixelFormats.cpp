#include "PixelFormats.h"

#include <bit>
#include <cstring>

namespace {

// Pixels go through small local blocks, which the compiler knows alias
// nothing, so the word loops vectorise; the byte loops below serve the tail
// and any big-endian host.
constexpr size_t kBlock = 64;
constexpr bool kLittleEndian = std::endian::native == std::endian::little;

void Rgb565Bytes(const uint8_t* rgba, size_t pixels, uint8_t* out) {
  for (size_t i = 0; i < pixels; ++i, rgba += 4, out += 2) {
    const uint16_t word = Rgb565(rgba[0], rgba[1], rgba[2]);
    out[0] = static_cast<uint8_t>(word);
    out[1] = static_cast<uint8_t>(word >> 8);
  }
}

void Argb8888Bytes(const uint8_t* rgba, size_t pixels, uint8_t* out) {
  for (size_t i = 0; i < pixels; ++i, rgba += 4, out += 4) {
    out[0] = rgba[2];
    out[1] = rgba[1];
    out[2] = rgba[0];
    out[3] = rgba[3];
  }
}

}  // namespace

void RgbaToRgb565(const uint8_t* rgba, size_t pixels, uint8_t* out) {
  size_t i = 0;
  if constexpr (kLittleEndian) {
    uint32_t in[kBlock];
    uint16_t words[kBlock];
    for (; i + kBlock <= pixels; i += kBlock) {
      std::memcpy(in, rgba + 4 * i, sizeof in);
      for (size_t k = 0; k < kBlock; ++k) {
        const uint32_t p = in[k];  // red in the low byte
        words[k] =
            static_cast<uint16_t>((p << 8 & 0xF800) | (p >> 5 & 0x07E0) | (p >> 19 & 0x001F));
      }
      std::memcpy(out + 2 * i, words, sizeof words);
    }
  }
  Rgb565Bytes(rgba + 4 * i, pixels - i, out + 2 * i);
}

void RgbaToArgb8888(const uint8_t* rgba, size_t pixels, uint8_t* out) {
  size_t i = 0;
  if constexpr (kLittleEndian) {
    uint32_t words[kBlock];
    for (; i + kBlock <= pixels; i += kBlock) {
      std::memcpy(words, rgba + 4 * i, sizeof words);
      for (size_t k = 0; k < kBlock; ++k) {
        const uint32_t p = words[k];  // red in the low byte
        words[k] = (p & 0xFF00FF00) | (p >> 16 & 0xFF) | (p & 0xFF) << 16;
      }
      std::memcpy(out + 4 * i, words, sizeof words);
    }
  }
  Argb8888Bytes(rgba + 4 * i, pixels - i, out + 4 * i);
}
