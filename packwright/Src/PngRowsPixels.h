// Sub, Average and Paeth for rows of 2-, 3- or 4-byte pixels, where each pixel
// waits for the one on its left: one file for vector units the build knows
// (-sse2.cpp), one for any other host (-lanes.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

// Undoes filter 1, 3 or 4 of one row of `size` bytes in place; `step` is 2, 3
// or 4, `prior` the row above, unfiltered, or null for the first row.
void UnfilterPixels(size_t step, uint8_t filter, uint8_t* row, const uint8_t* prior, size_t size);

// Undoes Paeth on two rows of `size` bytes in a row, `upper` then `lower`,
// both in place, `prior` the row above `upper`, unfiltered: each step one
// pixel of `upper` and the one before it of `lower`, which waits on it. False,
// with nothing done, where this unit has no such path.
bool UnfilterPaethPair(size_t step, uint8_t* upper, uint8_t* lower, const uint8_t* prior,
                       size_t size);

// Undoes Paeth on four rows of `size` bytes in a row, `stride` bytes apart
// from `first` on, in place, `prior` the row above the first: each step one
// pixel of each row, each row a pixel behind the one above it. False, with
// nothing done, where this unit has no such path for `step`.
bool UnfilterPaethQuad(size_t step, uint8_t* first, size_t stride, const uint8_t* prior,
                       size_t size);
