#include "PixelFormats.h"

#include <bit>
#include <cstring>

#include "PixelRules.h"

namespace {

// Pixels go through small local blocks, which the compiler knows alias
// nothing, so the word loops vectorise; the byte loops below serve the tail
// and any big-endian host.
constexpr size_t kBlock = 64;
constexpr bool kLittleEndian = std::endian::native == std::endian::little;

// An RGBA pixel read as a little-endian word: red in the low byte.
constexpr uint8_t Channel(uint32_t rgba, int index) {
  return static_cast<uint8_t>(rgba >> (8 * index));
}

void Rgb565Bytes(const uint8_t* rgba, size_t pixels, uint8_t* out) {
  for (size_t i = 0; i < pixels; ++i, rgba += 4, out += 2) {
    package::StoreRgb565(out, package::PackRgb565(rgba[0], rgba[1], rgba[2]));
  }
}

void Argb8888Bytes(const uint8_t* rgba, size_t pixels, uint8_t* out) {
  for (size_t i = 0; i < pixels; ++i, rgba += 4, out += 4) {
    package::StoreArgb8888(out, package::PackArgb8888(rgba[0], rgba[1], rgba[2], rgba[3]));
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
        const uint32_t p = in[k];
        words[k] = package::PackRgb565(Channel(p, 0), Channel(p, 1), Channel(p, 2));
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
        const uint32_t p = words[k];
        words[k] =
            package::PackArgb8888(Channel(p, 0), Channel(p, 1), Channel(p, 2), Channel(p, 3));
      }
      std::memcpy(out + 4 * i, words, sizeof words);
    }
  }
  Argb8888Bytes(rgba + 4 * i, pixels - i, out + 4 * i);
}
