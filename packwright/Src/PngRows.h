// The PNG fast path: a non-interlaced PNG inflated into its filtered rows,
// which are unfiltered in place and laid out straight into an entry's pixels.
#pragma once

#include <cstdint>
#include <span>

#include "EntryPixels.h"

// True when the fast path took `file` and wrote every pixel of `pixels`, with
// exactly the pixels the whole decoder gives. False for anything it leaves to
// the decoder: interlaced files, chunks or streams the decoder would refuse
// or read in its own way, and anything unusual. `file` must have passed
// CheckPng; its bytes are moved about while the file decodes and are the same
// again when this returns.
bool DecodePngRows(std::span<uint8_t> file, const package::PixelFormat& format,
                   const EntryFits& fits, EntryPixels* pixels);
