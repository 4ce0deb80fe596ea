// What a palette image shows for an index past the colours its file gives,
// in every format and on every path: opaque black. The decoder would read
// such an index from memory no file set.
#pragma once

#include <array>
#include <cstdint>

// Red, green, blue, alpha.
inline constexpr std::array<uint8_t, 4> kPastPaletteRgba = {0x00, 0x00, 0x00, 0xFF};

// 256 RGBA entries of that colour: a palette before a file sets any entry.
constexpr std::array<uint8_t, 1024> UnsetPalette() {
  std::array<uint8_t, 1024> palette{};
  for (size_t i = 0; i < palette.size(); ++i) palette[i] = kPastPaletteRgba[i % 4];
  return palette;
}
