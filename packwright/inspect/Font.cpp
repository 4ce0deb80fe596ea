/*
 * Draws short labels into a picture from a fixed table of 5 by 7 bitmaps. DrawText looks up each
 * character with GlyphFor, which scans the table in order, and paints each set bit as a block of
 * pixels. TextWidth uses the same advance per character, so a caller can place a label before
 * drawing it. Nothing here keeps state between calls.
 */
#include "Font.h"

namespace inspect {

namespace {
struct GlyphEntry {
  char c;
  Glyph rows;
};

constexpr GlyphEntry kGlyphs[] = {
    {'0', {0b01110, 0b10001, 0b10011, 0b10101, 0b11001, 0b10001, 0b01110}},
    {'1', {0b00100, 0b01100, 0b00100, 0b00100, 0b00100, 0b00100, 0b01110}},
    {'2', {0b01110, 0b10001, 0b00001, 0b00010, 0b00100, 0b01000, 0b11111}},
    {'3', {0b11111, 0b00010, 0b00100, 0b00010, 0b00001, 0b10001, 0b01110}},
    {'4', {0b00010, 0b00110, 0b01010, 0b10010, 0b11111, 0b00010, 0b00010}},
    {'5', {0b11111, 0b10000, 0b11110, 0b00001, 0b00001, 0b10001, 0b01110}},
    {'6', {0b00110, 0b01000, 0b10000, 0b11110, 0b10001, 0b10001, 0b01110}},
    {'7', {0b11111, 0b00001, 0b00010, 0b00100, 0b01000, 0b01000, 0b01000}},
    {'8', {0b01110, 0b10001, 0b10001, 0b01110, 0b10001, 0b10001, 0b01110}},
    {'9', {0b01110, 0b10001, 0b10001, 0b01111, 0b00001, 0b00010, 0b01100}},
    {'x', {0b00000, 0b00000, 0b10001, 0b01010, 0b00100, 0b01010, 0b10001}},
    {'I', {0b01110, 0b00100, 0b00100, 0b00100, 0b00100, 0b00100, 0b01110}},
    {'D', {0b11100, 0b10010, 0b10001, 0b10001, 0b10001, 0b10010, 0b11100}},
    {'R', {0b11110, 0b10001, 0b10001, 0b11110, 0b10100, 0b10010, 0b10001}},
    {'G', {0b01110, 0b10001, 0b10000, 0b10111, 0b10001, 0b10001, 0b01111}},
    {'B', {0b11110, 0b10001, 0b10001, 0b11110, 0b10001, 0b10001, 0b11110}},
    {'A', {0b01110, 0b10001, 0b10001, 0b11111, 0b10001, 0b10001, 0b10001}},
    {' ', {0, 0, 0, 0, 0, 0, 0}},
};

// The question mark, shown for a character that has no entry.
constexpr Glyph kUnknown = {0b01110, 0b10001, 0b00001, 0b00010, 0b00100, 0b00000, 0b00100};
}  // namespace

const Glyph& GlyphFor(char c) {
  for (const GlyphEntry& entry : kGlyphs) {
    if (entry.c == c) return entry.rows;
  }
  return kUnknown;
}

// The blank column after the last glyph is not counted: three characters at scale 2 take (3 * 6 -
// 1) * 2 = 34 pixels. Empty text is handled first, since the formula would give a negative width.
int TextWidth(std::string_view text, int scale) {
  if (text.empty()) return 0;
  return (static_cast<int>(text.size()) * kGlyphAdvance - 1) * scale;
}

void DrawText(Picture& picture, int x, int y, std::string_view text, int scale,
              std::array<uint8_t, 3> colour) {
  const int width = static_cast<int>(picture.width);
  const int height = static_cast<int>(picture.height);
  for (size_t i = 0; i < text.size(); ++i) {
    const Glyph& glyph = GlyphFor(text[i]);
    // At scale 2 each character starts 12 pixels to the right of the one before.
    const int left = x + static_cast<int>(i) * kGlyphAdvance * scale;
    for (int row = 0; row < kGlyphHeight; ++row) {
      for (int col = 0; col < kGlyphWidth; ++col) {
        // Column 0 is the highest of the five bits, so it is shifted by 4 and column 4 by 0.
        if (!(glyph[static_cast<size_t>(row)] >> (kGlyphWidth - 1 - col) & 1)) continue;
        for (int dy = 0; dy < scale; ++dy) {
          for (int dx = 0; dx < scale; ++dx) {
            const int px = left + col * scale + dx;
            const int py = y + row * scale + dy;
            // Clipping is done per pixel, so x and y may be negative and a label may hang over any
            // edge. The test must come before the casts to unsigned below.
            if (px < 0 || py < 0 || px >= width || py >= height) continue;
            uint8_t* at = picture.At(static_cast<uint32_t>(px), static_cast<uint32_t>(py));
            at[0] = colour[0];
            at[1] = colour[1];
            at[2] = colour[2];
            // Makes the label opaque whatever alpha was there before.
            if (picture.channels == 4) at[3] = 0xFF;
          }
        }
      }
    }
  }
}

}  // namespace inspect
