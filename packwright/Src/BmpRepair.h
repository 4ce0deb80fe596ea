// BMP files that are valid but that the decoder refuses as they stand.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// True when `file` begins with a BMP file header and a known info header size.
bool LooksLikeBmp(std::span<const uint8_t> file);

enum class BmpRepair {
  kUnchanged,  // hand the file to the decoder as it is
  kRewritten,  // decode the rewritten copy instead
  kBroken,     // the file does not decode
};

// Rewrites a BMP the decoder would refuse or misread: pixel data that does
// not follow the headers directly is moved up to them, an RLE8 or RLE4 stream
// is expanded into an uncompressed BMP (pixels the stream leaves unwritten are
// black), and a palette is given an entry for every index, of the palette
// rule (PaletteRule.h) past the file's own, and a 56-byte header with colour
// masks becomes the 40-byte header they follow. kBroken, with `reason` saying
// why, for a file shorter than its headers, a compression the decoder would
// misread, an RLE stream that runs past the image or ends early, rows that do
// not fit in the file, and an image without pixels.
BmpRepair RepairBmp(std::span<const uint8_t> file, std::vector<uint8_t>* rewritten,
                    std::string* reason);
