// Decoding of image files held in memory. The one unit that holds the decoder.
#pragma once

#include <climits>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "EntryPixels.h"

struct DecodedPixelsDeleter {
  void operator()(uint8_t* pixels) const;
};

struct DecodedImage {
  uint32_t width = 0;
  uint32_t height = 0;
  // width * height straight RGBA pixels, top row first, rows back to back.
  std::unique_ptr<uint8_t[], DecodedPixelsDeleter> rgba;
};

// The decoder takes files of at most this many bytes.
inline constexpr uint64_t kLargestImageFile = INT_MAX;

enum class DecodeResult {
  kDecoded,
  kRefused,      // the file is no image the decoder takes, or a damaged one
  kOutOfMemory,  // the decoder could not get the memory the image needs
};

// Decodes a PNG, BMP or JPEG file, recognised by its content. BMPs come out
// opaque; a palette index past the file's colours gives the colour of
// PaletteRule.h. An image of no pixels does not decode. `reason` says why a
// file did not decode.
DecodeResult DecodeImageFile(std::span<const uint8_t> file, DecodedImage* image,
                             std::string* reason);

// The fast paths: decodes `file` straight into an entry's pixels of `format`
// when one of them takes it (non-interlaced PNGs; 24- and 32-bit BMPs), with
// exactly the pixels DecodeImageFile and the conversion give. False leaves
// the file to DecodeImageFile. `file` is changed while it decodes and is the
// same again afterwards.
bool DecodeImageStraight(std::span<uint8_t> file, const package::PixelFormat& format,
                         const EntryFits& fits, EntryPixels* pixels);

// The decoder's own inflate of the zlib stream `stream`, in memory from
// malloc(), `guess` bytes to begin with; null when it does not inflate.
uint8_t* InflateAsTheDecoder(std::span<const uint8_t> stream, size_t guess, size_t* length);
