// Images decoded straight into an image entry's pixels, a row at a time,
// without a whole RGBA image in between.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <new>

#include "Package.h"
#include "PixelFormats.h"

// An entry's pixel block: width * height pixels of `format`, top row first.
struct EntryPixels {
  uint32_t width = 0;
  uint32_t height = 0;
  std::unique_ptr<uint8_t[]> data;
};

// Whether the entry may hold a pixel block of this many bytes.
using EntryFits = std::function<bool(uint64_t bytes)>;

// The block for a width x height image of `format`, or false when it may not
// be held or memory runs out.
inline bool MakeEntryPixels(uint32_t width, uint32_t height, const package::PixelFormat& format,
                            const EntryFits& fits, EntryPixels* pixels) {
  const uint64_t bytes = uint64_t{width} * height * format.bytesPerPixel;
  if (bytes == 0 || !fits(bytes)) return false;
  pixels->data.reset(new (std::nothrow) uint8_t[bytes]);
  if (!pixels->data) return false;
  pixels->width = width;
  pixels->height = height;
  return true;
}

// Writes one row of `width` straight RGBA pixels as row `y` of the block.
inline void PutEntryRow(const uint8_t* rgba, uint32_t y, const package::PixelFormat& format,
                        EntryPixels* pixels) {
  uint8_t* out = pixels->data.get() + size_t{y} * pixels->width * format.bytesPerPixel;
  if (&format == &package::kRgb565) {
    RgbaToRgb565(rgba, pixels->width, out);
  } else {
    RgbaToArgb8888(rgba, pixels->width, out);
  }
}
