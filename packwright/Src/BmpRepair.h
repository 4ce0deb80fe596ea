// BMP files that are valid but that the decoder refuses as they stand.
#pragma once

#include <cstdint>
#include <span>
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
// black), and a palette is given an entry for every index, black past the
// file's own. A stream that runs past the image or ends early is kBroken.
BmpRepair RepairBmp(std::span<const uint8_t> file, std::vector<uint8_t>* rewritten);
