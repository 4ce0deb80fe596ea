// The filtering of PNG rows before they are deflated.
#pragma once

#include <cstddef>
#include <cstdint>

namespace inspect {

// Filters `height` rows of `width` pixels of `channels` bytes (8-bit samples,
// rows back to back) into `out`, each row its filter byte and its filtered
// bytes: (width * channels + 1) * height bytes. A row of at least 1024 bytes
// takes the filter whose bytes have the least entropy (as counted in that row
// alone); a shorter one takes, of None, Sub, Up and Paeth, the filter whose
// bytes, read as signed, have the smallest sum of absolute values. A tie goes
// to the lower filter number.
//
// Returns the entropy of all the filtered bytes (the filter bytes left out),
// in 1/65536 bits per byte, when the rows were chosen by entropy; else 0.
uint32_t FilterRows(const uint8_t* pixels, uint32_t width, uint32_t height, int channels,
                    uint8_t* out);

}  // namespace inspect
