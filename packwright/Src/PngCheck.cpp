#include "PngCheck.h"

#include <cstring>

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
