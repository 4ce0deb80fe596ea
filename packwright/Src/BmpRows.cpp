/*
 * Reads uncompressed BMP pixels and passes them on as RGBA rows, top row first. ReadLayout does
 * the checking up front: once it returns true, the headers, the masks and the last row's bytes lie
 * within the file, so the row loop in DecodeBmpRows reads without further bounds checks. The
 * resulting Layout picks one of two loops, a plain byte swap or a Channel per colour for other
 * masks. A false result leaves the caller's pixels untouched.
 */
#include "BmpRows.h"

#include <bit>
#include <climits>
#include <vector>

namespace {

constexpr size_t kFileHeaderSize = 14;
constexpr int64_t kMaxDimension = int64_t{1} << 24;
constexpr uint32_t kUncompressed = 0;
constexpr uint32_t kBitFields = 3;

// Neither reader checks bounds, so the caller must have compared the file size first. Bytes join
// low first, whatever the host's order: 0x36 0x00 gives 54.
uint32_t U16(std::span<const uint8_t> f, size_t at) { return f[at] | uint32_t{f[at + 1]} << 8; }
uint32_t U32(std::span<const uint8_t> f, size_t at) {
  return f[at] | uint32_t{f[at + 1]} << 8 | uint32_t{f[at + 2]} << 16 | uint32_t{f[at + 3]} << 24;
}

// One colour mask as the decoder applies it: the field shifted so that its
// top bit lands on bit 7, then widened to 8 bits by repeating its bits.
struct Channel {
  uint32_t mask = 0;
  int shift = 0;
  // Of indexes its nine-entry tables with this and shifts by 8 - bits, so it must not exceed 8;
  // ReadLayout turns wider masks away.
  int bits = 0;

  explicit Channel(uint32_t m) : mask(m) {
    if (m == 0) return;
    // Negative when the field's top bit lies below bit 7: mask 0x1F ends at bit 4, which gives -3,
    // and Of then shifts left.
    shift = (31 - std::countl_zero(m)) - 7;
    bits = std::popcount(m);
  }
  uint8_t Of(uint32_t pixel) const {
    static constexpr uint32_t kMultiply[9] = {0, 0xFF, 0x55, 0x49, 0x11, 0x21, 0x41, 0x81, 0x01};
    static constexpr uint32_t kShift[9] = {0, 0, 0, 1, 0, 2, 4, 6, 0};
    uint32_t v = pixel & mask;
    v = shift < 0 ? v << -shift : v >> shift;
    v >>= 8 - bits;
    // A 5-bit field holding 16 gives 16 * 0x21 = 528, and 528 >> 2 = 132, which is 10000 followed
    // by its own top three bits; 31 gives 255.
    return static_cast<uint8_t>(v * kMultiply[bits] >> kShift[bits]);
  }
};

struct Layout {
  uint32_t width = 0;
  uint32_t rows = 0;
  bool bottomUp = false;
  uint32_t bits = 0;
  size_t pixelOffset = 0;
  size_t stride = 0;
  bool plain = false;  // blue, green, red (and a fourth byte) in that order
  uint32_t red = 0, green = 0, blue = 0, alpha = 0;
};

// The header as the decoder reads it, after the rewrite that turns a 56-byte
// header with colour masks into a 40-byte one; false for any file the fast
// path leaves to the decoder.
bool ReadLayout(std::span<const uint8_t> f, Layout* layout) {
  if (f.size() < kFileHeaderSize + 40) return false;
  const uint32_t infoSize = U32(f, 14);
  // Both dimensions are signed in the file. A negative height marks rows stored top first, and 64
  // bits leave room to negate it.
  const int64_t width = static_cast<int32_t>(U32(f, 18));
  const int64_t height = static_cast<int32_t>(U32(f, 22));
  const uint32_t bits = U16(f, 28);
  const uint32_t compression = U32(f, 30);
  if (infoSize != 40 && infoSize != 56 && infoSize != 108 && infoSize != 124) return false;
  if (f.size() < kFileHeaderSize + infoSize) return false;
  if (U16(f, 26) != 1 || (bits != 24 && bits != 32)) return false;
  if (compression != kUncompressed && !(compression == kBitFields && bits == 32)) return false;
  if (width <= 0 || width > kMaxDimension || height == 0 || height > kMaxDimension ||
      height < -kMaxDimension) {
    return false;
  }
  layout->width = static_cast<uint32_t>(width);
  layout->rows = static_cast<uint32_t>(height < 0 ? -height : height);
  layout->bottomUp = height > 0;
  layout->bits = bits;
  // The whole image as RGBA must stay within INT_MAX bytes: 23170 x 23170 passes, 23171 x 23171
  // does not.
  if (uint64_t{layout->width} * layout->rows * 4 > INT_MAX) return false;

  size_t headersEnd = kFileHeaderSize + infoSize;
  const bool shortHeader = infoSize == 40 || infoSize == 56;
  if (compression == kBitFields && shortHeader) {
    // The three masks follow a 40-byte header: where a 56-byte one holds them.
    if (f.size() < kFileHeaderSize + 40 + 12) return false;
    layout->red = U32(f, 54);
    layout->green = U32(f, 58);
    layout->blue = U32(f, 62);
    if (layout->red == layout->green && layout->green == layout->blue) return false;
    headersEnd = kFileHeaderSize + 40 + 12;
  } else if (compression == kBitFields) {
    layout->red = U32(f, 54);
    layout->green = U32(f, 58);
    layout->blue = U32(f, 62);
    // Alpha counts only towards the plain test and the mask width check; the output is opaque
    // whatever it selects.
    layout->alpha = U32(f, 66);
  } else if (bits == 32) {
    layout->red = 0x00FF0000;
    layout->green = 0x0000FF00;
    layout->blue = 0x000000FF;
    layout->alpha = 0xFF000000;
  }
  layout->plain = bits == 24 || (layout->red == 0x00FF0000 && layout->green == 0x0000FF00 &&
                                 layout->blue == 0x000000FF && layout->alpha == 0xFF000000);
  if (!layout->plain) {
    if (layout->red == 0 || layout->green == 0 || layout->blue == 0) return false;
    for (uint32_t mask : {layout->red, layout->green, layout->blue, layout->alpha}) {
      if (std::popcount(mask) > 8) return false;
    }
  }

  // The pixels follow the headers, or come after a gap the decoder is spared.
  layout->pixelOffset = U32(f, 10);
  if (layout->pixelOffset < headersEnd) return false;
  // Rows are padded to four bytes: 3 pixels of 24 bits fill 9 bytes but take a stride of 12.
  layout->stride = (size_t{layout->width} * bits + 31) / 32 * 4;
  const size_t rowBytes = size_t{layout->width} * bits / 8;
  // The last row may lack its padding, so a 3 x 2 image at offset 54 needs 54 + 12 + 9 = 75 bytes.
  const uint64_t needed =
      uint64_t{layout->pixelOffset} + uint64_t{layout->rows - 1} * layout->stride + rowBytes;
  return needed <= f.size();
}

}  // namespace

bool DecodeBmpRows(std::span<const uint8_t> file, const package::PixelFormat& format,
                   const EntryFits& fits, EntryPixels* pixels) {
  Layout layout;
  if (!ReadLayout(file, &layout)) return false;
  EntryPixels entry;
  if (!MakeEntryPixels(layout.width, layout.rows, format, fits, &entry)) return false;
  const Channel red(layout.red), green(layout.green), blue(layout.blue);
  const size_t bytes = layout.bits / 8;
  std::vector<uint8_t> rgba(size_t{layout.width} * 4);
  for (uint32_t y = 0; y < layout.rows; ++y) {
    // With 4 rows stored bottom up, output row 0 comes from stored row 3.
    const uint32_t stored = layout.bottomUp ? layout.rows - 1 - y : y;
    const uint8_t* in = file.data() + layout.pixelOffset + size_t{stored} * layout.stride;
    uint8_t* out = rgba.data();
    if (layout.plain) {
      for (uint32_t x = 0; x < layout.width; ++x, in += bytes, out += 4) {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
        out[3] = 0xFF;
      }
    } else {
      for (uint32_t x = 0; x < layout.width; ++x, in += 4, out += 4) {
        const uint32_t v =
            in[0] | uint32_t{in[1]} << 8 | uint32_t{in[2]} << 16 | uint32_t{in[3]} << 24;
        out[0] = red.Of(v);
        out[1] = green.Of(v);
        out[2] = blue.Of(v);
        out[3] = 0xFF;
      }
    }
    PutEntryRow(rgba.data(), y, format, &entry);
  }
  *pixels = std::move(entry);
  return true;
}
