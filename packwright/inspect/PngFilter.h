// The filtering of PNG rows before they are deflated.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace inspect {

// How often each byte value comes in filtered rows.
using ByteCounts = std::array<uint64_t, 256>;

// Filters rows [first, end) of a picture `width` pixels of `channels` bytes
// wide (8-bit samples, rows back to back from row 0 at `pixels`) into `out`,
// each row its filter byte and its filtered bytes: (width * channels + 1) *
// (end - first) bytes. A row of at least 1024 bytes takes the filter whose
// bytes have the least entropy (as counted in that row alone), and its bytes
// are added to *counts; a shorter one takes, of None, Sub, Up and Paeth, the
// filter whose bytes, read as signed, have the smallest sum of absolute
// values. A tie goes to the lower filter number. Each row depends on the
// pixels alone, so bands of rows can be filtered apart.
void FilterRows(const uint8_t* pixels, uint32_t width, int channels, uint32_t first, uint32_t end,
                uint8_t* out, ByteCounts* counts);

// The entropy of the counted bytes, in 1/65536 bits a byte; 0 when none were.
uint32_t Entropy(const ByteCounts& counts);

}  // namespace inspect
