// A tiny bitmap font for the labels of the contact sheet: digits, 'x', 'I',
// 'D', the letters of the pixel format names and space; any other character
// shows as '?'.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "Pixels.h"

namespace inspect {

constexpr int kGlyphWidth = 5;
constexpr int kGlyphHeight = 7;
// One blank column between glyphs.
constexpr int kGlyphAdvance = kGlyphWidth + 1;

// Seven rows, the top one first; bit 4 of a row is its leftmost pixel.
using Glyph = std::array<uint8_t, kGlyphHeight>;
const Glyph& GlyphFor(char c);

int TextWidth(std::string_view text, int scale);

// Draws onto an RGB or RGBA picture, clipped to it; each font pixel becomes a
// scale x scale square.
void DrawText(Picture& picture, int x, int y, std::string_view text, int scale,
              std::array<uint8_t, 3> colour);

}  // namespace inspect
