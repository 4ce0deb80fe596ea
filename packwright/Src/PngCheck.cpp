#include "PngCheck.h"

#include <climits>
#include <cstring>
#include <string>

namespace {

constexpr uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr size_t kChunkFrame = 12;  // length, type, and the CRC after the data

uint32_t BigEndian32(const uint8_t* at) {
  return uint32_t{at[0]} << 24 | uint32_t{at[1]} << 16 | uint32_t{at[2]} << 8 | at[3];
}

}  // namespace

bool LooksLikePng(std::span<const uint8_t> file) {
  return file.size() >= sizeof kSignature &&
         std::memcmp(file.data(), kSignature, sizeof kSignature) == 0;
}

bool CheckPng(std::span<const uint8_t> file, std::string* reason) {
  size_t at = sizeof kSignature;
  // The decoder's RGBA image must stay within INT_MAX bytes: past that it
  // refuses an 8-bit image, and sizes the conversion of a 16-bit one wrongly.
  if (file.size() - at >= kChunkFrame + 13 && std::memcmp(&file[at + 4], "IHDR", 4) == 0) {
    const uint32_t width = BigEndian32(&file[at + 8]);
    const uint32_t height = BigEndian32(&file[at + 12]);
    if (uint64_t{width} * height * 4 > INT_MAX) {
      *reason = "too large for the decoder (" + std::to_string(width) + " x " +
                std::to_string(height) + ")";
      return false;
    }
  }
  for (;;) {
    if (file.size() - at < kChunkFrame) {
      *reason = "no end chunk";
      return false;
    }
    const uint32_t length = BigEndian32(&file[at]);
    if (length > file.size() - at - kChunkFrame) {
      *reason = "a chunk runs past the end of the file";
      return false;
    }
    const bool end = std::memcmp(&file[at + 4], "IEND", 4) == 0;
    at += kChunkFrame + length;
    if (end) return true;
  }
}
