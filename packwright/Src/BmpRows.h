// The BMP fast path: uncompressed 24- and 32-bit BMPs (plain or with colour
// masks) read a row at a time straight into an entry's pixels.
#pragma once

#include <cstdint>
#include <span>

#include "EntryPixels.h"

// True when the fast path took `file` and wrote every pixel of `pixels`, with
// exactly the pixels the whole decoder gives (BMPs are opaque). False for
// anything it leaves to the decoder: other depths, RLE, the short header,
// rows that do not fit the file, masks the decoder refuses.
bool DecodeBmpRows(std::span<const uint8_t> file, const package::PixelFormat& format,
                   const EntryFits& fits, EntryPixels* pixels);
