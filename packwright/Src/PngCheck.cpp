#include "PngCheck.h"

#include <climits>
#include <cstring>
#include <string>

#include "PaletteRule.h"

namespace {

constexpr uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr size_t kChunkFrame = 12;  // length, type, and the CRC after the data

constexpr uint8_t kPaletteColour = 3;
constexpr uint32_t kFullPalette = 256 * 3;  // PLTE bytes

uint32_t BigEndian32(const uint8_t* at) {
  return uint32_t{at[0]} << 24 | uint32_t{at[1]} << 16 | uint32_t{at[2]} << 8 | at[3];
}

bool IsType(const uint8_t* chunk, const char* type) { return std::memcmp(chunk + 4, type, 4) == 0; }

void PutBigEndian32(std::vector<uint8_t>* out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<uint8_t>(v >> shift));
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

std::span<const uint8_t> PngForDecoder(std::span<const uint8_t> file,
                                       std::vector<uint8_t>* rewritten) {
  // The decoder's state as it walks the chunks. Up to its first error every
  // chunk left out or put in changes nothing it reads; from there on nothing
  // matters.
  bool header = false;
  uint8_t colour = 0;
  uint32_t paletteLength = 0;
  bool paletteSeen = false;
  size_t paletteAt = 0;  // where the blank palette goes; 0: nowhere
  std::vector<size_t> emptyData;
  for (size_t at = sizeof kSignature;;) {
    const uint8_t* chunk = &file[at];
    const uint32_t length = BigEndian32(chunk);
    if (IsType(chunk, "IEND")) break;
    if (IsType(chunk, "IHDR") && !header) {
      header = true;
      if (length == 13) colour = chunk[8 + 9];
    } else if (IsType(chunk, "PLTE") && header) {
      // Entries a PLTE sets stay set when a shorter one follows.
      if (!paletteSeen && colour == kPaletteColour && length != kFullPalette) paletteAt = at;
      paletteSeen = true;
      paletteLength = length;
    } else if (IsType(chunk, "IDAT") && length == 0 && header &&
               (colour != kPaletteColour || paletteLength != 0)) {
      emptyData.push_back(at);
    }
    at += kChunkFrame + length;
  }
  if (paletteAt == 0 && emptyData.empty()) return file;

  rewritten->clear();
  rewritten->reserve(file.size() + kChunkFrame + kFullPalette);
  size_t from = 0;
  auto copyUpTo = [&](size_t to) {
    rewritten->insert(rewritten->end(), file.begin() + static_cast<ptrdiff_t>(from),
                      file.begin() + static_cast<ptrdiff_t>(to));
  };
  if (paletteAt != 0) {
    copyUpTo(paletteAt);
    from = paletteAt;
    PutBigEndian32(rewritten, kFullPalette);
    rewritten->insert(rewritten->end(), {'P', 'L', 'T', 'E'});
    // Alpha is not the chunk's: the decoder makes every PLTE entry opaque.
    static_assert(kPastPaletteRgba[3] == 0xFF);
    for (uint32_t i = 0; i < kFullPalette / 3; ++i) {
      rewritten->insert(rewritten->end(), kPastPaletteRgba.begin(), kPastPaletteRgba.begin() + 3);
    }
    PutBigEndian32(rewritten, 0);  // the decoder reads no CRC
  }
  for (const size_t at : emptyData) {
    copyUpTo(at);
    from = at + kChunkFrame;
  }
  copyUpTo(file.size());
  return *rewritten;
}
