// How an image entry stores one pixel. RGB565 is a little-endian 16-bit word:
// red in the top 5 bits, green in the middle 6, blue in the low 5. ARGB8888 is
// a little-endian 32-bit word with alpha on top, so its bytes run blue,
// green, red, alpha. The builder packs straight RGBA pixels this way and
// packinspect unpacks them.
#pragma once

#include <array>
#include <cstdint>

#include "Package.h"

namespace package {

// Each channel keeps its top bits: red and blue 5, green 6. No dithering; a
// translucent pixel keeps its own colour.
constexpr uint16_t PackRgb565(uint8_t red, uint8_t green, uint8_t blue) {
  return static_cast<uint16_t>((red >> 3) << 11 | (green >> 2) << 5 | blue >> 3);
}

// Red, green, blue. Each channel widens by repeating its top bits, so 0 stays
// 0 and the all-ones value becomes 255.
constexpr std::array<uint8_t, 3> UnpackRgb565(uint16_t word) {
  const unsigned r = (word >> 11) & 0x1F;
  const unsigned g = (word >> 5) & 0x3F;
  const unsigned b = word & 0x1F;
  return {static_cast<uint8_t>(r << 3 | r >> 2), static_cast<uint8_t>(g << 2 | g >> 4),
          static_cast<uint8_t>(b << 3 | b >> 2)};
}

constexpr uint32_t PackArgb8888(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha) {
  return uint32_t{alpha} << 24 | uint32_t{red} << 16 | uint32_t{green} << 8 | blue;
}

// Red, green, blue, alpha.
constexpr std::array<uint8_t, 4> UnpackArgb8888(uint32_t word) {
  return {static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 8),
          static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 24)};
}

// The byte order of the stored words.
inline void StoreRgb565(uint8_t* at, uint16_t word) {
  at[0] = static_cast<uint8_t>(word);
  at[1] = static_cast<uint8_t>(word >> 8);
}

inline uint16_t LoadRgb565(const uint8_t* at) { return static_cast<uint16_t>(at[0] | at[1] << 8); }

inline void StoreArgb8888(uint8_t* at, uint32_t word) { PutU32(at, word); }

inline uint32_t LoadArgb8888(const uint8_t* at) { return GetU32(at); }

}  // namespace package
