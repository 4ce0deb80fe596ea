// The filtering of PNG rows before they are deflated.
#pragma once

#include <cstddef>
#include <cstdint>

namespace inspect {

// Filters `height` rows of `width` pixels of `channels` bytes (8-bit samples,
// rows back to back) into `out`, each row its filter byte and its filtered
// bytes: (width * channels + 1) * height bytes. Each row takes, of None, Sub,
// Up and Paeth, the filter whose bytes, read as signed, have the smallest sum
// of absolute values; a tie goes to the lower filter number.
void FilterRows(const uint8_t* pixels, uint32_t width, uint32_t height, int channels, uint8_t* out);

}  // namespace inspect
