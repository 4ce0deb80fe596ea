#include "BmpRepair.h"

#include <algorithm>
#include <climits>
#include <string>

#include "PaletteRule.h"

namespace {

constexpr size_t kFileHeaderSize = 14;
constexpr size_t kInfoHeaderSize = 40;
constexpr uint32_t kUncompressed = 0;
constexpr uint32_t kRle8 = 1;
constexpr uint32_t kRle4 = 2;
constexpr uint32_t kBitFields = 3;
// The decoder's own limits; larger images do not decode anyway.
constexpr int64_t kMaxDimension = int64_t{1} << 24;
constexpr uint64_t kMaxPixelBytes = INT_MAX;

uint32_t U16(std::span<const uint8_t> f, size_t at) { return f[at] | uint32_t{f[at + 1]} << 8; }
uint32_t U32(std::span<const uint8_t> f, size_t at) {
  return f[at] | uint32_t{f[at + 1]} << 8 | uint32_t{f[at + 2]} << 16 | uint32_t{f[at + 3]} << 24;
}
void Put16(std::vector<uint8_t>* out, uint32_t v) {
  out->push_back(static_cast<uint8_t>(v));
  out->push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>* out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}
void Put32At(std::vector<uint8_t>* out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    (*out)[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

struct BmpHeader {
  uint32_t pixelOffset = 0;  // bfOffBits
  uint32_t infoSize = 0;
  int32_t width = 0;
  int32_t height = 0;  // negative when rows are stored top first
  uint32_t bitsPerPixel = 0;
  uint32_t compression = kUncompressed;
  uint32_t colorsUsed = 0;
};

bool IsKnownInfoSize(uint32_t size) {
  return size == 12 || size == 40 || size == 56 || size == 108 || size == 124;
}

bool ReadHeader(std::span<const uint8_t> f, BmpHeader* h) {
  if (!LooksLikeBmp(f)) return false;
  h->pixelOffset = U32(f, 10);
  h->infoSize = U32(f, 14);
  if (h->infoSize == 12) {
    if (f.size() < kFileHeaderSize + 12) return false;
    h->width = static_cast<int32_t>(U16(f, 18));
    h->height = static_cast<int32_t>(U16(f, 20));
    h->bitsPerPixel = U16(f, 24);
    return true;
  }
  if (f.size() < kFileHeaderSize + kInfoHeaderSize) return false;
  h->width = static_cast<int32_t>(U32(f, 18));
  h->height = static_cast<int32_t>(U32(f, 22));
  h->bitsPerPixel = U16(f, 28);
  h->compression = U32(f, 30);
  h->colorsUsed = U32(f, 46);
  return true;
}

// Where the decoder expects the pixels of a file without a palette: right
// after the headers and, for bit fields in a short header, the three masks.
size_t HeadersEnd(const BmpHeader& h) {
  size_t end = kFileHeaderSize + h.infoSize;
  const bool masksAfterHeader =
      h.compression == kBitFields && (h.infoSize == 40 || h.infoSize == 56);
  if (masksAfterHeader && (h.bitsPerPixel == 16 || h.bitsPerPixel == 32)) end += 12;
  return end;
}

bool HasNoPalette(const BmpHeader& h) {
  return h.infoSize == 12 ? h.bitsPerPixel >= 24 : h.bitsPerPixel >= 16;
}

bool HasPalette(const BmpHeader& h) {
  return h.bitsPerPixel == 1 || h.bitsPerPixel == 4 || h.bitsPerPixel == 8;
}

bool IsKnownDepth(uint32_t bits) {
  return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// Whether the rows of an uncompressed BMP fit in the file: the decoder would
// make the missing ones black. The last row need not carry its padding.
bool RowsFit(std::span<const uint8_t> f, const BmpHeader& h, std::string* reason) {
  const uint64_t width = static_cast<uint32_t>(h.width);
  const uint64_t rows = h.height < 0 ? -int64_t{h.height} : h.height;
  const uint64_t rowBytes = (width * h.bitsPerPixel + 7) / 8;
  const uint64_t stride = (width * h.bitsPerPixel + 31) / 32 * 4;
  const uint64_t needed = h.pixelOffset + (rows - 1) * stride + rowBytes;
  if (needed <= f.size()) return true;
  *reason = "its pixel data is cut short (" + std::to_string(f.size()) + " of " +
            std::to_string(needed) + " bytes)";
  return false;
}

// The palette as 4-byte entries as the file stores them (blue, green, red,
// a byte the decoder skips), one for every index the depth can hold: the
// decoder reads an index past the file's own entries from memory it never
// set, so those indices get the palette rule's colour. False when there is
// none.
bool ReadPalette(std::span<const uint8_t> f, const BmpHeader& h, std::vector<uint8_t>* palette) {
  const size_t paletteAt = kFileHeaderSize + h.infoSize;
  const size_t entryBytes = h.infoSize == 12 ? 3 : 4;
  const uint32_t maxColors = 1u << h.bitsPerPixel;
  if (h.pixelOffset < paletteAt || h.pixelOffset > f.size()) return false;
  uint32_t colors = h.colorsUsed == 0 ? maxColors : std::min(h.colorsUsed, maxColors);
  colors =
      static_cast<uint32_t>(std::min<size_t>(colors, (h.pixelOffset - paletteAt) / entryBytes));
  if (colors == 0) return false;
  palette->clear();
  for (uint32_t i = 0; i < maxColors; ++i) {
    palette->insert(palette->end(),
                    {kPastPaletteRgba[2], kPastPaletteRgba[1], kPastPaletteRgba[0], 0});
  }
  for (size_t i = 0; i < colors; ++i) {
    for (size_t c = 0; c < 3; ++c) (*palette)[4 * i + c] = f[paletteAt + entryBytes * i + c];
  }
  return true;
}

BmpRepair CloseGap(std::span<const uint8_t> f, const BmpHeader& h, std::vector<uint8_t>* out) {
  const size_t end = HeadersEnd(h);
  if (h.pixelOffset <= end || h.pixelOffset > f.size() || end > f.size()) {
    return BmpRepair::kUnchanged;
  }
  out->assign(f.begin(), f.begin() + static_cast<ptrdiff_t>(end));
  out->insert(out->end(), f.begin() + h.pixelOffset, f.end());
  const uint32_t offset = static_cast<uint32_t>(end);
  for (int i = 0; i < 4; ++i) (*out)[10 + i] = static_cast<uint8_t>(offset >> (8 * i));
  return BmpRepair::kRewritten;
}

// The pixel indices of an RLE stream, in stored row order.
class RleCanvas {
 public:
  RleCanvas(uint32_t width, uint32_t height)
      : width_(width), index_(size_t{width} * height), written_(index_.size()) {}

  void Put(uint32_t x, uint32_t y, uint8_t index) {
    index_[size_t{y} * width_ + x] = index;
    written_[size_t{y} * width_ + x] = 1;
  }
  bool Written(uint32_t x, uint32_t y) const { return written_[size_t{y} * width_ + x] != 0; }
  bool AllWritten() const {
    return std::all_of(written_.begin(), written_.end(), [](uint8_t w) { return w != 0; });
  }
  // Gives every unwritten pixel `index`.
  void FillUnwritten(uint8_t index) {
    for (size_t i = 0; i < index_.size(); ++i) {
      if (!written_[i]) index_[i] = index;
    }
  }
  uint8_t At(uint32_t x, uint32_t y) const { return index_[size_t{y} * width_ + x]; }

 private:
  uint32_t width_;
  std::vector<uint8_t> index_;
  std::vector<uint8_t> written_;
};

// Plays the stream from `at`; false when it leaves the image or ends before
// its end-of-bitmap escape.
bool PlayRle(std::span<const uint8_t> f, size_t at, uint32_t bits, uint32_t width, uint32_t height,
             RleCanvas* canvas) {
  uint64_t x = 0;
  uint64_t y = 0;
  auto pixel = [bits](uint8_t byte, uint32_t k) -> uint8_t {
    if (bits == 8) return byte;
    return k % 2 == 0 ? static_cast<uint8_t>(byte >> 4) : static_cast<uint8_t>(byte & 0x0F);
  };
  while (true) {
    if (f.size() - at < 2) return false;
    const uint32_t count = f[at];
    const uint32_t code = f[at + 1];
    at += 2;
    if (count > 0) {  // encoded run
      if (y >= height || x + count > width) return false;
      for (uint32_t k = 0; k < count; ++k) {
        canvas->Put(static_cast<uint32_t>(x + k), static_cast<uint32_t>(y),
                    pixel(static_cast<uint8_t>(code), k));
      }
      x += count;
      continue;
    }
    if (code == 0) {  // end of line
      x = 0;
      if (++y > height) return false;
    } else if (code == 1) {  // end of bitmap
      return true;
    } else if (code == 2) {  // delta
      if (f.size() - at < 2) return false;
      x += f[at];
      y += f[at + 1];
      at += 2;
      if (x > width || y > height) return false;
    } else {  // absolute run of `code` pixels, padded to a whole 16-bit word
      const size_t bytes = bits == 8 ? code : (code + 1) / 2;
      const size_t padded = (bytes + 1) & ~size_t{1};
      if (f.size() - at < padded) return false;
      if (y >= height || x + code > width) return false;
      for (uint32_t k = 0; k < code; ++k) {
        const uint8_t byte = f[at + (bits == 8 ? k : k / 2)];
        canvas->Put(static_cast<uint32_t>(x + k), static_cast<uint32_t>(y), pixel(byte, k));
      }
      x += code;
      at += padded;
    }
  }
}

void PutInfoHeader(std::vector<uint8_t>* out, const BmpHeader& h, uint32_t bits, uint32_t colors,
                   uint32_t imageSize) {
  const uint32_t offset = static_cast<uint32_t>(kFileHeaderSize + kInfoHeaderSize + 4 * colors);
  out->push_back('B');
  out->push_back('M');
  Put32(out, offset + imageSize);
  Put32(out, 0);
  Put32(out, offset);
  Put32(out, kInfoHeaderSize);
  Put32(out, static_cast<uint32_t>(h.width));
  Put32(out, static_cast<uint32_t>(h.height));
  Put16(out, 1);
  Put16(out, bits);
  Put32(out, kUncompressed);
  Put32(out, imageSize);
  Put32(out, 0);
  Put32(out, 0);
  Put32(out, colors);
  Put32(out, 0);
}

// The index of the first black entry of `palette`; its size in entries when
// none is black.
uint32_t FirstBlack(const std::vector<uint8_t>& palette) {
  const uint32_t colors = static_cast<uint32_t>(palette.size() / 4);
  uint32_t black = 0;
  while (black < colors &&
         (palette[4 * black] | palette[4 * black + 1] | palette[4 * black + 2]) != 0) {
    ++black;
  }
  return black;
}

// The canvas as a 24-bit BMP: for a full palette without black, where the
// unwritten pixels can have no index of their own.
void WriteTrueColour(const BmpHeader& h, const RleCanvas& canvas,
                     const std::vector<uint8_t>& palette, uint32_t w, uint32_t rows,
                     std::vector<uint8_t>* out) {
  const uint32_t stride = (3 * w + 3) & ~3u;
  PutInfoHeader(out, h, 24, 0, stride * rows);
  for (uint32_t y = 0; y < rows; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const uint32_t i = canvas.At(x, y);
      const bool shown = canvas.Written(x, y);
      for (int c = 0; c < 3; ++c) out->push_back(shown ? palette[4 * i + c] : 0);
    }
    out->resize(out->size() + (stride - 3 * w), 0);
  }
}

// The canvas as an uncompressed BMP of its own depth and palette.
void WriteIndexed(const BmpHeader& h, const RleCanvas& canvas, const std::vector<uint8_t>& palette,
                  uint32_t w, uint32_t rows, std::vector<uint8_t>* out) {
  const uint32_t bits = h.bitsPerPixel;
  const uint32_t rowBytes = bits == 8 ? w : (w + 1) / 2;
  const uint32_t stride = (rowBytes + 3) & ~3u;
  PutInfoHeader(out, h, bits, static_cast<uint32_t>(palette.size() / 4), stride * rows);
  out->insert(out->end(), palette.begin(), palette.end());
  for (uint32_t y = 0; y < rows; ++y) {
    const size_t rowStart = out->size();
    out->resize(rowStart + stride, 0);
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t i = canvas.At(x, y);
      if (bits == 8) {
        (*out)[rowStart + x] = i;
      } else {
        (*out)[rowStart + x / 2] |= static_cast<uint8_t>(x % 2 == 0 ? i << 4 : i);
      }
    }
  }
}

BmpRepair ExpandRle(std::span<const uint8_t> f, const BmpHeader& h, std::vector<uint8_t>* out,
                    std::string* reason) {
  const int64_t height = h.height < 0 ? -int64_t{h.height} : h.height;
  if (h.width <= 0 || height == 0 || h.width > kMaxDimension || height > kMaxDimension) {
    *reason =
        "an RLE image of " + std::to_string(h.width) + " x " + std::to_string(h.height) + " pixels";
    return BmpRepair::kBroken;
  }
  const uint32_t w = static_cast<uint32_t>(h.width);
  const uint32_t rows = static_cast<uint32_t>(height);
  if (uint64_t{w} * rows * 4 > kMaxPixelBytes) {
    *reason = "too large for the decoder";
    return BmpRepair::kBroken;
  }

  std::vector<uint8_t> palette;
  if (!ReadPalette(f, h, &palette)) {
    *reason = "no palette";
    return BmpRepair::kBroken;
  }

  RleCanvas canvas(w, rows);
  if (!PlayRle(f, h.pixelOffset, h.bitsPerPixel, w, rows, &canvas)) {
    *reason = "its RLE stream leaves the image or ends early";
    return BmpRepair::kBroken;
  }

  out->clear();
  if (!canvas.AllWritten()) {
    const uint32_t black = FirstBlack(palette);
    if (black == palette.size() / 4) {
      WriteTrueColour(h, canvas, palette, w, rows, out);
      return BmpRepair::kRewritten;
    }
    canvas.FillUnwritten(static_cast<uint8_t>(black));
  }
  WriteIndexed(h, canvas, palette, w, rows, out);
  return BmpRepair::kRewritten;
}

// An uncompressed palette BMP with its palette made whole; the rows stay as stored.
BmpRepair WidenPalette(std::span<const uint8_t> f, const BmpHeader& h, std::vector<uint8_t>* out,
                       std::string* reason) {
  std::vector<uint8_t> palette;
  if (!ReadPalette(f, h, &palette)) {
    *reason = "no palette";
    return BmpRepair::kBroken;
  }
  const auto pixels = f.subspan(h.pixelOffset);
  out->clear();
  PutInfoHeader(out, h, h.bitsPerPixel, static_cast<uint32_t>(palette.size() / 4),
                static_cast<uint32_t>(pixels.size()));
  out->insert(out->end(), palette.begin(), palette.end());
  out->insert(out->end(), pixels.begin(), pixels.end());
  return BmpRepair::kRewritten;
}

}  // namespace

bool LooksLikeBmp(std::span<const uint8_t> file) {
  return file.size() >= kFileHeaderSize + 4 && file[0] == 'B' && file[1] == 'M' &&
         IsKnownInfoSize(U32(file, 14));
}

BmpRepair RepairBmp(std::span<const uint8_t> file, std::vector<uint8_t>* rewritten,
                    std::string* reason) {
  if (!LooksLikeBmp(file)) return BmpRepair::kUnchanged;
  // The decoder reads zeros past the end of the file, and so palette sizes
  // and offsets that leave its palette unset.
  const uint64_t headersSize = kFileHeaderSize + uint64_t{U32(file, 14)};
  if (file.size() < headersSize) {
    *reason = "its header is cut short (" + std::to_string(file.size()) + " of " +
              std::to_string(headersSize) + " bytes)";
    return BmpRepair::kBroken;
  }
  BmpHeader h;
  if (!ReadHeader(file, &h)) return BmpRepair::kUnchanged;
  // The decoder reads the field as a signed number and takes a negative one
  // as no compression, where any other unknown one is refused.
  if (h.compression > INT32_MAX) {
    *reason = "an unknown compression (" + std::to_string(h.compression) + ")";
    return BmpRepair::kBroken;
  }
  // The 56-byte header holds its colour masks where a 40-byte header is
  // followed by them, which is the layout the decoder reads.
  if (h.infoSize == 56 && h.compression == kBitFields) {
    std::vector<uint8_t> shortHeader(file.begin(), file.end());
    Put32At(&shortHeader, 14, kInfoHeaderSize);
    const BmpRepair repair = RepairBmp(shortHeader, rewritten, reason);
    if (repair == BmpRepair::kBroken) return repair;
    if (repair == BmpRepair::kUnchanged) *rewritten = std::move(shortHeader);
    return BmpRepair::kRewritten;
  }
  if (h.infoSize != 12 && ((h.compression == kRle8 && h.bitsPerPixel == 8) ||
                           (h.compression == kRle4 && h.bitsPerPixel == 4))) {
    return ExpandRle(file, h, rewritten, reason);
  }
  if (h.width == 0 || h.height == 0) {
    *reason = "no pixels (" + std::to_string(h.width) + " x " + std::to_string(h.height) + ")";
    return BmpRepair::kBroken;
  }
  if ((h.compression == kUncompressed || h.compression == kBitFields) && h.width > 0 &&
      IsKnownDepth(h.bitsPerPixel) && !RowsFit(file, h, reason)) {
    return BmpRepair::kBroken;
  }
  if (HasNoPalette(h)) return CloseGap(file, h, rewritten);
  if (h.compression == kUncompressed && HasPalette(h)) {
    return WidenPalette(file, h, rewritten, reason);
  }
  return BmpRepair::kUnchanged;
}
