// Small BMP and PNG files built byte by byte, so a test shows what it feeds
// the image layer.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace fixtures {

// Colours as 0xAARRGGBB.
constexpr uint32_t kRed = 0xFFFF0000;
constexpr uint32_t kGreen = 0xFF00FF00;
constexpr uint32_t kBlue = 0xFF0000FF;
constexpr uint32_t kWhite = 0xFFFFFFFF;
constexpr uint32_t kBlack = 0xFF000000;

struct BmpFile {
  int32_t width = 0;
  int32_t height = 0;  // negative: rows stored top first
  uint16_t bits = 24;
  uint32_t compression = 0;
  uint32_t infoSize = 40;  // 56, 108 and 124 write the four masks inside the
                           // header; 12 writes the short header with 3-byte
                           // palette entries
  // Red, green, blue, alpha masks: in a larger header, or after a 40-byte
  // header when `compression` is 3 (red, green, blue only).
  std::array<uint32_t, 4> masks{};
  std::vector<uint32_t> palette;  // 0x00RRGGBB
  uint32_t gap = 0;               // unused bytes before the pixel data
  std::vector<uint8_t> pixels;    // the pixel data as stored
};
std::vector<uint8_t> Encode(const BmpFile& bmp);

// `argb` (top row first) laid out as stored rows of 16-bit (5-6-5), 24- or
// 32-bit pixels; 32-bit pixels keep their top byte as the fourth byte.
std::vector<uint8_t> BmpRows(int32_t width, int32_t height, uint16_t bits,
                             const std::vector<uint32_t>& argb);
// Palette indices (top row first) as stored rows of 1-, 4- or 8-bit pixels.
std::vector<uint8_t> BmpIndexRows(int32_t width, int32_t height, uint16_t bits,
                                  const std::vector<uint8_t>& indices);
// A 24-bit bottom-up BMP of `argb`.
std::vector<uint8_t> Bmp24(int32_t width, int32_t height, const std::vector<uint32_t>& argb);

struct PngFile {
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t bitDepth = 8;
  uint8_t colorType = 6;              // 0 grey, 2 RGB, 3 palette, 4 grey+alpha, 6 RGBA
  bool interlaced = false;            // Adam7; bit depths of 8 and 16 only
  std::vector<uint32_t> palette;      // 0x00RRGGBB
  std::vector<uint8_t> transparency;  // the tRNS chunk's bytes, when not empty
  // Rows top first, each packed as the format stores it, without filter byte.
  std::vector<std::vector<uint8_t>> rows;
  // The filter of each row, repeated as needed (not interlaced); empty: none.
  std::vector<uint8_t> filters;
  // Splits the stream into IDAT chunks of at most this many bytes; 0: one.
  size_t idatSize = 0;
  // The zlib stream as stored, when not empty; otherwise the rows in stored
  // blocks.
  std::vector<uint8_t> stream;
};
std::vector<uint8_t> Encode(const PngFile& png);
// An 8-bit RGBA or RGB PNG of `argb` (top row first).
std::vector<uint8_t> PngRgba(uint32_t width, uint32_t height, const std::vector<uint32_t>& argb);
std::vector<uint8_t> PngRgb(uint32_t width, uint32_t height, const std::vector<uint32_t>& argb);

// `png` with a chunk of `type` and `data` put before its chunk number
// `occurrence` (from 0) of type `before`.
std::vector<uint8_t> WithChunk(const std::vector<uint8_t>& png, const std::string& before,
                               size_t occurrence, const std::string& type,
                               const std::vector<uint8_t>& data);

// The filtered rows of `png` as its stream holds them, before deflating.
std::vector<uint8_t> Scanlines(const PngFile& png);
uint32_t Adler32(const std::vector<uint8_t>& data);

// Deflate blocks (no zlib header, no Adler-32) of forms that a correct
// inflater refuses, each starting with a literal 0 (a row's filter byte).
// In the `divergent` ones a lenient inflater reads what the decoder refuses,
// or reads other bytes than the decoder does.
struct DeflateForm {
  std::string name;
  std::vector<uint8_t> blocks;
  bool divergent = false;
};
std::vector<DeflateForm> MalformedDeflateForms();
// What libdeflate, which reads some such forms, makes of raw deflate blocks;
// empty when it refuses them.
std::vector<uint8_t> LenientReading(const std::vector<uint8_t>& blocks);
// One row of 8-bit grey whose zlib stream holds `form`, as wide as its
// lenient reading is long and with that reading's Adler-32 (4 pixels wide
// when libdeflate refuses it), so that only the form tells inflaters apart.
std::vector<uint8_t> GreyRowOf(const DeflateForm& form);

// ASCII names as the wide names the image layer takes.
std::u16string Wide(const std::string& ascii);

}  // namespace fixtures
