// Sub, Average and Paeth for rows of 3- or 4-byte pixels, where each pixel
// waits for the one on its left: one file for vector units the build knows
// (-sse2.cpp), one for any other host (-lanes.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

// Undoes filter 1, 3 or 4 of one row of `size` bytes in place; `step` is 3 or
// 4, `prior` the row above, unfiltered, or null for the first row.
void UnfilterPixels(size_t step, uint8_t filter, uint8_t* row, const uint8_t* prior, size_t size);
