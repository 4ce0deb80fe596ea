/*
 * Builds PNG and BMP files and raw Deflate blocks byte by byte, so that tests can set fields and
 * faults an ordinary encoder would not write. Colours come in as 0xAARRGGBB and are put in each
 * format's own order; small helpers append little-endian numbers for BMP and big-endian ones for
 * PNG. A PNG's rows become filtered scanlines, then a stored zlib stream, then IDAT chunks, unless
 * the description brings its own stream. The Deflate part uses that way in: it writes malformed
 * blocks bit by bit, inflates them with libdeflate, and wraps them in a grey PNG whose width and
 * checksum fit what libdeflate read.
 */
#include "ImageFixtures.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fixtures {
namespace {

// Keeps the low 8 bits only, which lets the wider helpers pass a shifted value without masking it.
void Put8(std::vector<uint8_t>* out, uint32_t v) { out->push_back(static_cast<uint8_t>(v)); }
void Put16(std::vector<uint8_t>* out, uint32_t v) {
  Put8(out, v);
  Put8(out, v >> 8);
}
void Put32(std::vector<uint8_t>* out, uint32_t v) {
  Put16(out, v);
  Put16(out, v >> 16);
}
void Put32Big(std::vector<uint8_t>* out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) Put8(out, v >> shift);
}

// The CRC-32 that PNG uses, a bit at a time with the reflected polynomial. 0 - (crc & 1) is all
// ones when the low bit is set and zero otherwise, so the polynomial is applied without a branch.
uint32_t Crc32(const uint8_t* data, size_t size) {
  uint32_t crc = 0xFFFFFFFF;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

}  // namespace

// Both sums are reduced at each byte, so they stay below 65521 and cannot overflow. For the bytes
// 1, 2 the sum a goes 1, 2, 4 and b goes 0, 2, 6, giving 0x00060004; no bytes give 1.
uint32_t Adler32(const std::vector<uint8_t>& data) {
  uint32_t a = 1;
  uint32_t b = 0;
  for (uint8_t byte : data) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  return b << 16 | a;
}

namespace {

// A zlib stream of stored (uncompressed) blocks.
std::vector<uint8_t> Zlib(const std::vector<uint8_t>& data) {
  // The two bytes of zlib header; read as one big-endian number, 0x7801 is 31 * 991, and zlib
  // requires a multiple of 31.
  std::vector<uint8_t> out = {0x78, 0x01};
  size_t at = 0;
  // Runs at least once, so empty data still gets a final block of length 0. A block's length has
  // 16 bits: 70000 bytes become one block of 65535 and one of 4465.
  do {
    const size_t size = std::min<size_t>(data.size() - at, 65535);
    const bool last = at + size == data.size();
    // A stored block's three header bits are padded to a whole byte, so the byte is just the
    // last-block flag.
    Put8(&out, last ? 1 : 0);
    Put16(&out, static_cast<uint32_t>(size));
    // The length again with its bits inverted, which an inflater compares with the length before
    // it.
    Put16(&out, static_cast<uint32_t>(~size & 0xFFFF));
    out.insert(out.end(), data.begin() + static_cast<ptrdiff_t>(at),
               data.begin() + static_cast<ptrdiff_t>(at + size));
    at += size;
  } while (at < data.size());
  Put32Big(&out, Adler32(data));
  return out;
}

// The type must have four characters. The length counts the data alone, while the CRC covers type
// and data, so an empty chunk takes 12 bytes.
void PutChunk(std::vector<uint8_t>* out, const char* type, const std::vector<uint8_t>& data) {
  Put32Big(out, static_cast<uint32_t>(data.size()));
  // Kept as an index and not a pointer, because the inserts below may move the vector's storage.
  const size_t start = out->size();
  out->insert(out->end(), type, type + 4);
  out->insert(out->end(), data.begin(), data.end());
  Put32Big(out, Crc32(out->data() + start, out->size() - start));
}

int Channels(uint8_t colorType) {
  // Samples per pixel by PNG colour type: grey, RGB, palette index, grey with alpha, and RGBA for
  // 6 and anything else.
  switch (colorType) {
    case 0:
      return 1;
    case 2:
      return 3;
    case 3:
      return 1;
    case 4:
      return 2;
    default:
      return 4;
  }
}

// The filtered scanlines (filter 0) of the image or, interlaced, of its seven
// passes in order.
uint8_t Paeth(uint8_t a, uint8_t b, uint8_t c) {
  // Worked out in int, since a + b - c can fall below 0 or pass 255. Ties go to a, then b, then c,
  // and that order must match the decoder's or the row would come back wrong.
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// `row` filtered with `filter` against `prior` (zeros above the first row);
// `step` is the bytes of a pixel, at least 1.
std::vector<uint8_t> Filtered(const std::vector<uint8_t>& row, const std::vector<uint8_t>& prior,
                              uint8_t filter, size_t step) {
  // Predicts from the unfiltered bytes, which are what a decoder has restored by the time it needs
  // them. `prior` must be at least as long as `row`.
  std::vector<uint8_t> out(row.size());
  for (size_t i = 0; i < row.size(); ++i) {
    const uint8_t a = i >= step ? row[i - step] : 0;
    const uint8_t b = prior[i];
    const uint8_t c = i >= step ? prior[i - step] : 0;
    const uint8_t predictor[5] = {0, a, b, static_cast<uint8_t>((a + b) / 2), Paeth(a, b, c)};
    // The difference wraps at 256, and adding the predictor back undoes it. A filter number above
    // 4 is folded into the five methods here, while Scanlines still writes the number as given.
    out[i] = static_cast<uint8_t>(row[i] - predictor[filter % 5]);
  }
  return out;
}

}  // namespace

std::vector<uint8_t> Scanlines(const PngFile& png) {
  std::vector<uint8_t> out;
  if (!png.interlaced) {
    // Pixels smaller than a byte count as one byte for the filters: one channel at 1 bit gives 1 /
    // 8 = 0, which is raised to 1.
    const size_t step =
        std::max<size_t>(1, static_cast<size_t>(Channels(png.colorType)) * png.bitDepth / 8);
    std::vector<uint8_t> prior(png.rows.empty() ? 0 : png.rows[0].size());
    for (size_t y = 0; y < png.rows.size(); ++y) {
      const auto& row = png.rows[y];
      // The list of filters repeats down the rows, so two filters alternate; with no list each row
      // gets filter 0.
      const uint8_t filter = png.filters.empty() ? 0 : png.filters[y % png.filters.size()];
      prior.resize(row.size());
      const std::vector<uint8_t> filtered = Filtered(row, prior, filter, step);
      out.push_back(filter);
      out.insert(out.end(), filtered.begin(), filtered.end());
      // The row as it was before filtering, because the next row is predicted from restored bytes.
      prior = row;
    }
    return out;
  }
  // Copies pixels as whole bytes, so the interlaced form is meant for pixels of at least 8 bits.
  // The rows stay unfiltered here, whatever `filters` holds.
  const size_t pixelBytes = static_cast<size_t>(Channels(png.colorType)) * png.bitDepth / 8;
  struct Pass {
    uint32_t x0, y0, dx, dy;
  };
  // First column, first row, column step and row step of each Adam7 pass. A 3 x 3 image skips the
  // passes that start at column or row 4, and the other five take 1, 1, 2, 2 and 3 pixels: each of
  // the nine once.
  const Pass passes[] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                         {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  for (const Pass& p : passes) {
    if (p.x0 >= png.width || p.y0 >= png.height) continue;  // an empty pass has no lines
    for (uint32_t y = p.y0; y < png.height; y += p.dy) {
      out.push_back(0);
      for (uint32_t x = p.x0; x < png.width; x += p.dx) {
        const auto first = png.rows[y].begin() + static_cast<ptrdiff_t>(x * pixelBytes);
        out.insert(out.end(), first, first + static_cast<ptrdiff_t>(pixelBytes));
      }
    }
  }
  return out;
}

namespace {

// The file header, then the info header (with palette and gap), then the pixels.
std::vector<uint8_t> WithFileHeader(const std::vector<uint8_t>& info,
                                    const std::vector<uint8_t>& pixels) {
  std::vector<uint8_t> out = {'B', 'M'};
  // Since `info` already holds masks, palette and gap, the pixel offset is its size plus the 14
  // bytes written here: 54 for a 40-byte header with nothing after it.
  const uint32_t offset = static_cast<uint32_t>(14 + info.size());
  Put32(&out, offset + static_cast<uint32_t>(pixels.size()));
  Put32(&out, 0);
  Put32(&out, offset);
  out.insert(out.end(), info.begin(), info.end());
  out.insert(out.end(), pixels.begin(), pixels.end());
  return out;
}

}  // namespace

std::vector<uint8_t> Encode(const BmpFile& bmp) {
  std::vector<uint8_t> info;
  Put32(&info, bmp.infoSize);
  // The 12-byte OS/2 header has 16-bit sizes and palette entries of three bytes (blue, green,
  // red). It has no place for a compression or masks, so those settings do not reach the file, and
  // neither does the gap.
  if (bmp.infoSize == 12) {
    Put16(&info, static_cast<uint32_t>(bmp.width));
    Put16(&info, static_cast<uint32_t>(bmp.height));
    Put16(&info, 1);
    Put16(&info, bmp.bits);
    for (uint32_t colour : bmp.palette) {
      Put16(&info, colour & 0xFFFF);
      Put8(&info, colour >> 16 & 0xFF);
    }
    return WithFileHeader(info, bmp.pixels);
  }
  Put32(&info, static_cast<uint32_t>(bmp.width));
  // A negative height goes in as its two's complement, which a reader takes as rows from the top
  // down.
  Put32(&info, static_cast<uint32_t>(bmp.height));
  Put16(&info, 1);
  Put16(&info, bmp.bits);
  Put32(&info, bmp.compression);
  Put32(&info, static_cast<uint32_t>(bmp.pixels.size()));
  Put32(&info, 2835);
  Put32(&info, 2835);
  Put32(&info, static_cast<uint32_t>(bmp.palette.size()));
  Put32(&info, 0);
  // These headers hold the four masks themselves, right after the first 40 bytes, and are then
  // filled with zeros to their full size. A 40-byte header has no room for them, so with
  // compression 3 only the red, green and blue masks follow it.
  if (bmp.infoSize == 56 || bmp.infoSize == 108 || bmp.infoSize == 124) {
    for (uint32_t mask : bmp.masks) Put32(&info, mask);
    info.resize(bmp.infoSize, 0);
  } else if (bmp.compression == 3) {
    for (int i = 0; i < 3; ++i) Put32(&info, bmp.masks[static_cast<size_t>(i)]);
  }
  for (uint32_t colour : bmp.palette) Put32(&info, colour & 0x00FFFFFF);
  // Filled with a value that is not zero, so a reader that ignores the pixel offset takes wrong
  // colours and is noticed.
  info.resize(info.size() + bmp.gap, 0xA5);
  return WithFileHeader(info, bmp.pixels);
}

std::vector<uint8_t> BmpRows(int32_t width, int32_t height, uint16_t bits,
                             const std::vector<uint32_t>& argb) {
  const uint32_t w = static_cast<uint32_t>(width);
  const uint32_t h = static_cast<uint32_t>(height < 0 ? -height : height);
  // Rows are padded to a multiple of four bytes: three pixels at 24 bits are 9 bytes, stored as
  // 12.
  const uint32_t stride = (w * bits / 8 + 3) & ~3u;
  std::vector<uint8_t> out;
  for (uint32_t stored = 0; stored < h; ++stored) {
    // A positive height stores the bottom row first, so with h = 4 the first stored row is y = 3.
    const uint32_t y = height < 0 ? stored : h - 1 - stored;
    const size_t rowStart = out.size();
    for (uint32_t x = 0; x < w; ++x) {
      const uint32_t c = argb[y * w + x];
      if (bits == 16) {  // 5-6-5
        // Keeps the top 5, 6 and 5 bits of red, green and blue. Full green, 0x00FF00, gives 0x3F
        // << 5 = 0x07E0, the green mask the bit field tests use.
        Put16(&out, (c >> 19 & 0x1F) << 11 | (c >> 10 & 0x3F) << 5 | (c >> 3 & 0x1F));
        continue;
      }
      Put8(&out, c);
      Put8(&out, c >> 8);
      Put8(&out, c >> 16);
      if (bits == 32) Put8(&out, c >> 24);
    }
    out.resize(rowStart + stride, 0);
  }
  return out;
}

std::vector<uint8_t> BmpIndexRows(int32_t width, int32_t height, uint16_t bits,
                                  const std::vector<uint8_t>& indices) {
  const uint32_t w = static_cast<uint32_t>(width);
  const uint32_t h = static_cast<uint32_t>(height < 0 ? -height : height);
  // Rounds the bits up to whole bytes before padding to four: three pixels at 1 bit take one byte,
  // stored as four.
  const uint32_t stride = ((w * bits + 7) / 8 + 3) & ~3u;
  std::vector<uint8_t> out(size_t{stride} * h, 0);
  for (uint32_t stored = 0; stored < h; ++stored) {
    const uint32_t y = height < 0 ? stored : h - 1 - stored;
    for (uint32_t x = 0; x < w; ++x) {
      const uint32_t bit = x * bits;
      // The leftmost pixel takes the highest bits: at 4 bits, x = 0 is shifted by 4 and x = 1 by
      // 0. The pixels are joined by OR, so the buffer must start as zeros and each index must fit
      // in `bits`, or it would spill into its neighbour.
      const uint32_t shift = 8 - bits - bit % 8;
      out[stored * stride + bit / 8] |= static_cast<uint8_t>(indices[y * w + x] << shift);
    }
  }
  return out;
}

std::vector<uint8_t> Bmp24(int32_t width, int32_t height, const std::vector<uint32_t>& argb) {
  BmpFile bmp;
  bmp.width = width;
  bmp.height = height;
  bmp.pixels = BmpRows(width, height, 24, argb);
  return Encode(bmp);
}

std::vector<uint8_t> Encode(const PngFile& png) {
  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> header;
  Put32Big(&header, png.width);
  Put32Big(&header, png.height);
  // After bit depth and colour type come the compression and filter methods, both 0, and then the
  // interlace flag.
  header.insert(header.end(),
                {png.bitDepth, png.colorType, 0, 0, png.interlaced ? uint8_t{1} : uint8_t{0}});
  PutChunk(&out, "IHDR", header);
  // PNG wants the palette before the transparency, and both before the first IDAT.
  if (!png.palette.empty()) {
    std::vector<uint8_t> palette;
    for (uint32_t c : png.palette)
      palette.insert(palette.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
    PutChunk(&out, "PLTE", palette);
  }
  if (!png.transparency.empty()) PutChunk(&out, "tRNS", png.transparency);
  // A stream given by the test is written as it is, and `rows` then plays no part.
  const std::vector<uint8_t> stream = png.stream.empty() ? Zlib(Scanlines(png)) : png.stream;
  // The stream is not empty in either case, since Zlib writes at least a header, one block and a
  // checksum. That keeps a piece size of 0 from turning into a step of 0 in the loop below.
  const size_t piece = png.idatSize == 0 ? stream.size() : png.idatSize;
  for (size_t at = 0; at < stream.size(); at += piece) {
    const auto first = stream.begin() + static_cast<ptrdiff_t>(at);
    PutChunk(&out, "IDAT",
             std::vector<uint8_t>(
                 first, first + static_cast<ptrdiff_t>(std::min(piece, stream.size() - at))));
  }
  PutChunk(&out, "IEND", {});
  return out;
}

std::vector<uint8_t> WithChunk(const std::vector<uint8_t>& png, const std::string& before,
                               size_t occurrence, const std::string& type,
                               const std::vector<uint8_t>& data) {
  // Steps from chunk to chunk after the 8-byte signature, 12 bytes plus the data each time.
  // `occurrence` goes down only on a chunk of the right type, thanks to the order of the &&
  // operands. When nothing matches, the walk ends at the end of the file and the new chunk is
  // appended.
  size_t at = 8;
  while (at + 8 <= png.size()) {
    if (std::string(png.begin() + static_cast<ptrdiff_t>(at + 4),
                    png.begin() + static_cast<ptrdiff_t>(at + 8)) == before &&
        occurrence-- == 0) {
      break;
    }
    const uint32_t length = uint32_t{png[at]} << 24 | uint32_t{png[at + 1]} << 16 |
                            uint32_t{png[at + 2]} << 8 | png[at + 3];
    at += 12 + length;
  }
  std::vector<uint8_t> out(png.begin(), png.begin() + static_cast<ptrdiff_t>(at));
  PutChunk(&out, type.c_str(), data);
  out.insert(out.end(), png.begin() + static_cast<ptrdiff_t>(at), png.end());
  return out;
}

namespace {
std::vector<uint8_t> Png8(uint32_t width, uint32_t height, const std::vector<uint32_t>& argb,
                          bool alpha) {
  PngFile png;
  png.width = width;
  png.height = height;
  // Type 6 is RGBA and type 2 RGB; without alpha the top byte of each colour is dropped.
  png.colorType = alpha ? 6 : 2;
  for (uint32_t y = 0; y < height; ++y) {
    std::vector<uint8_t> row;
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t c = argb[y * width + x];
      row.insert(row.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
      if (alpha) row.push_back(uint8_t(c >> 24));
    }
    png.rows.push_back(row);
  }
  return Encode(png);
}
}  // namespace

std::vector<uint8_t> PngRgba(uint32_t width, uint32_t height, const std::vector<uint32_t>& argb) {
  return Png8(width, height, argb, true);
}

std::vector<uint8_t> PngRgb(uint32_t width, uint32_t height, const std::vector<uint32_t>& argb) {
  return Png8(width, height, argb, false);
}

namespace {

// Deflate's bits, least significant first; Huffman codes go in from their
// first bit.
class DeflateBits {
 public:
  // For header fields and extra bits: the lowest bit goes first, so Put(2, 2) writes 0, then 1.
  void Put(uint32_t value, unsigned count) {
    for (unsigned i = 0; i < count; ++i) Bit(value >> i & 1);
  }
  // For Huffman codes: the highest bit goes first, so Code(6, 3) writes 1, 1, 0. Mixing up the two
  // methods would give a different stream.
  void Code(uint32_t code, unsigned length) {
    for (unsigned i = length; i-- > 0;) Bit(code >> i & 1);
  }
  // The bytes so far, then four that stand where an Adler-32 goes, so that
  // an inflater that reads ahead finds bytes there.
  std::vector<uint8_t> Blocks() const {
    std::vector<uint8_t> out = bytes_;
    out.insert(out.end(), 4, 0);
    return out;
  }

 private:
  void Bit(uint32_t bit) {
    // A new byte begins only when a bit needs it, so the unused high bits of the last byte stay 0.
    if (used_ == 0) bytes_.push_back(0);
    bytes_.back() = static_cast<uint8_t>(bytes_.back() | bit << used_);
    used_ = (used_ + 1) % 8;
  }
  std::vector<uint8_t> bytes_;
  unsigned used_ = 0;
};

// A canonical Huffman code from its code lengths.
struct HuffmanCode {
  explicit HuffmanCode(std::vector<uint8_t> codeLengths) : lengths(std::move(codeLengths)) {
    std::array<uint32_t, 16> perLength{};
    for (uint8_t length : lengths) ++perLength[length];
    // Symbols of length 0 have no code, and counting them would shift the first code of each
    // length.
    perLength[0] = 0;
    std::array<uint32_t, 16> next{};
    for (unsigned length = 1; length < 16; ++length) {
      // The first code of a length follows the last one of the length before, with a zero bit
      // added. Lengths 2, 2, 2, 3, 3 give 00, 01, 10 and then (0 + 3) << 1 = 6, so 110 and 111.
      // Lengths above 15 have no place in these arrays.
      next[length] = (next[length - 1] + perLength[length - 1]) << 1;
    }
    for (uint8_t length : lengths) codes.push_back(length == 0 ? 0 : next[length]++);
  }
  void Write(DeflateBits* bits, unsigned symbol) const {
    // at() throws for a symbol outside the code, while a symbol of length 0 writes no bits at all.
    bits->Code(codes.at(symbol), lengths.at(symbol));
  }
  std::vector<uint8_t> lengths;
  std::vector<uint32_t> codes;
};

void FixedSymbol(DeflateBits* bits, unsigned symbol) {
  // Deflate's fixed code falls into four ranges of symbols: 'A' is 0x30 + 65 = 0x71 in 8 bits, and
  // the end of the block, 256, is seven zero bits. Symbols 286 and 287 have codes as well, 0xC6
  // and 0xC7, though they stand for no length; the malformed forms rely on that.
  if (symbol < 144) return bits->Code(0x30 + symbol, 8);
  if (symbol < 256) return bits->Code(0x190 + symbol - 144, 9);
  if (symbol < 280) return bits->Code(symbol - 256, 7);
  bits->Code(0xC0 + symbol - 280, 8);
}

// A code length symbol and the value of its extra bits.
struct LengthOp {
  unsigned symbol;
  unsigned extra = 0;
};

std::vector<LengthOp> EachLength(const std::vector<uint8_t>& lengths) {
  std::vector<LengthOp> ops;
  // A code length from 0 to 15 is its own symbol, so this sends each one singly, without the
  // repeat symbols 16 to 18.
  for (uint8_t length : lengths) ops.push_back({length});
  return ops;
}

// A dynamic block's header: `literals` and `distances` codes defined by
// `ops` with a code length code of lengths 0 to 14 and `more` (15 to 18),
// four bits each.
void DynamicHeader(DeflateBits* bits, bool last, size_t literals, size_t distances,
                   const std::vector<LengthOp>& ops, unsigned more = 15) {
  // The order in which Deflate sends the lengths of the code length code.
  static constexpr uint8_t kOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                         11, 4,  12, 3, 13, 2, 14, 1, 15};
  std::vector<uint8_t> codeLengthLengths(19, 0);
  // Fifteen symbols and the one in `more` make 16 codes of four bits, which fill the code exactly.
  // Only that one symbol above 14 can be used in `ops`.
  for (unsigned i = 0; i < 15; ++i) codeLengthLengths[i] = 4;
  codeLengthLengths[more] = 4;
  bits->Put(last ? 1 : 0, 1);
  bits->Put(2, 2);
  // Both counts are stored less their minimum, in five bits: 257 to 288 literal/length codes go in
  // as 0 to 31.
  bits->Put(static_cast<uint32_t>(literals - 257), 5);
  bits->Put(static_cast<uint32_t>(distances - 1), 5);
  bits->Put(19 - 4, 4);
  for (uint8_t symbol : kOrder) bits->Put(codeLengthLengths[symbol], 3);
  const HuffmanCode code(codeLengthLengths);
  for (const LengthOp& op : ops) {
    code.Write(bits, op.symbol);
    // The repeat symbols carry 2, 3 and 7 extra bits, whose value is added to a smallest run of 3,
    // 3 and 11.
    if (op.symbol >= 16) bits->Put(op.extra, op.symbol == 16 ? 2 : op.symbol == 17 ? 3 : 7);
  }
}

// Literal/length code lengths: 0, 'A' and the end of the block in two bits,
// lengths 3 and 4 (symbols 257, 258) in three, over `count` symbols.
std::vector<uint8_t> SmallLiteralLengths(size_t count = 259) {
  std::vector<uint8_t> lengths(count, 0);
  // Three codes of two bits and two of three bits add up to 3/4 + 2/8 = 1, a complete code, so the
  // malformed forms are wrong only where they mean to be.
  lengths[0] = lengths['A'] = lengths[256] = 2;
  lengths[257] = lengths[258] = 3;
  return lengths;
}

// One dynamic block with `literals` and `distances`, whose body is 0, 'A',
// then `body`, then the end of the block.
template <typename Body>
std::vector<uint8_t> DynamicBlock(const std::vector<uint8_t>& literals,
                                  const std::vector<uint8_t>& distances, Body body,
                                  std::vector<LengthOp> ops = {}, unsigned more = 15) {
  DeflateBits bits;
  // Given `ops` replace only the way the lengths are sent. The body is still written with codes
  // made from `literals` and `distances`, so the two have to agree on the symbols used.
  if (ops.empty()) {
    ops = EachLength(literals);
    const std::vector<LengthOp> more_ops = EachLength(distances);
    ops.insert(ops.end(), more_ops.begin(), more_ops.end());
  }
  DynamicHeader(&bits, true, literals.size(), distances.size(), ops, more);
  const HuffmanCode literal(literals);
  const HuffmanCode distance(distances);
  // These two bytes serve as a PNG row in GreyRowOf: 0 is the filter byte and 'A' the first pixel.
  literal.Write(&bits, 0);
  literal.Write(&bits, 'A');
  body(&bits, literal, distance);
  literal.Write(&bits, 256);
  return bits.Blocks();
}

// One fixed block of 0, 'A', then `symbols` (literal/length symbols, a
// distance symbol after each length symbol), then the end of the block.
std::vector<uint8_t> FixedBlock(const std::vector<unsigned>& symbols) {
  DeflateBits bits;
  // The last-block flag, then block type 1, the fixed codes.
  bits.Put(1, 1);
  bits.Put(1, 2);
  FixedSymbol(&bits, 0);
  FixedSymbol(&bits, 'A');
  bool distanceNext = false;
  for (unsigned symbol : symbols) {
    if (distanceNext) {
      bits.Code(symbol, 5);
    } else {
      FixedSymbol(&bits, symbol);
    }
    // A symbol above 256 is a length and makes the next one a distance, after which literals and
    // lengths resume. No extra bits are written, so the callers use symbols that need none.
    distanceNext = !distanceNext && symbol > 256;
  }
  FixedSymbol(&bits, 256);
  return bits.Blocks();
}

}  // namespace

std::vector<DeflateForm> MalformedDeflateForms() {
  using Code = const HuffmanCode&;
  const std::vector<uint8_t> twoDistances = {1, 1};
  std::vector<DeflateForm> forms;
  forms.push_back({"length symbol 286 in a fixed block", FixedBlock({286, 0}), true});
  forms.push_back({"length symbol 287 in a fixed block", FixedBlock({287, 0}), true});
  std::vector<uint8_t> all = SmallLiteralLengths(288);
  // Symbol 286 takes over the three-bit length of 257, so the code stays complete and the use of
  // 286 is the only fault.
  all[257] = 0;
  all[286] = 3;
  forms.push_back({"length symbol 286 in a dynamic block of 288 codes",
                   DynamicBlock(all, twoDistances,
                                [](DeflateBits* bits, Code literal, Code distance) {
                                  literal.Write(bits, 286);
                                  distance.Write(bits, 0);
                                }),
                   true});
  forms.push_back({"a one-codeword distance code read by its unused codeword",
                   DynamicBlock(SmallLiteralLengths(), {1},
                                [](DeflateBits* bits, Code literal, Code) {
                                  literal.Write(bits, 257);
                                  // The one distance has the codeword 0, so the bit 1 belongs to
                                  // no symbol and has to be written by hand.
                                  bits->Code(1, 1);
                                }),
                   true});
  {
    DeflateBits bits;  // 0 and 'A' in a fixed block, then a block of nothing
    // Not the last block: the data comes from here, because the next block can hold no literals,
    // having a code only for its end.
    bits.Put(0, 1);
    bits.Put(1, 2);
    for (unsigned symbol : {0u, unsigned{'A'}, 256u}) FixedSymbol(&bits, symbol);
    std::vector<uint8_t> endOnly(257, 0);
    endOnly[256] = 1;
    std::vector<LengthOp> ops = EachLength(endOnly);
    ops.push_back({1});
    DynamicHeader(&bits, true, 257, 1, ops);
    // The end of the block has the codeword 0; this writes the other one-bit value in its place.
    bits.Code(1, 1);
    forms.push_back(
        {"a one-codeword literal/length code read by its unused codeword", bits.Blocks(), true});
  }
  std::vector<LengthOp> repeated = EachLength(SmallLiteralLengths());
  repeated.push_back({1});
  repeated.push_back({16, 0});  // three more ones where one is left
  forms.push_back({"a repeat of the last code length past the last code",
                   DynamicBlock(
                       SmallLiteralLengths(), twoDistances,
                       [](DeflateBits* bits, Code literal, Code distance) {
                         literal.Write(bits, 257);
                         distance.Write(bits, 0);
                       },
                       repeated, 16),
                   true});
  std::vector<LengthOp> zeros = EachLength(SmallLiteralLengths());
  // The header announces 262 + 2 = 264 lengths and 259 are sent before this run. The two distance
  // lengths fall inside the run as zeros, which is why the body uses no distance.
  zeros.push_back({18, 0});  // eleven zeros where five are left
  forms.push_back(
      {"a run of zero code lengths past the last code",
       DynamicBlock(
           SmallLiteralLengths(262), twoDistances, [](DeflateBits*, Code, Code) {}, zeros, 18),
       true});
  // Malformed too, but read alike by both or refused by the lenient one.
  forms.push_back({"distance symbol 30 in a fixed block", FixedBlock({'B', 257, 30}), false});
  forms.push_back({"distance symbol 31 in a fixed block", FixedBlock({'B', 257, 31}), false});
  forms.push_back({"a one-codeword distance code read by its codeword",
                   DynamicBlock(SmallLiteralLengths(), {1},
                                [](DeflateBits* bits, Code literal, Code distance) {
                                  literal.Write(bits, 257);
                                  distance.Write(bits, 0);
                                }),
                   false});
  forms.push_back({"an empty distance code and no match",
                   DynamicBlock(SmallLiteralLengths(), {0}, [](DeflateBits*, Code, Code) {}),
                   false});
  forms.push_back(
      {"an empty distance code and a match",
       DynamicBlock(SmallLiteralLengths(), {0},
                    [](DeflateBits* bits, Code literal, Code) { literal.Write(bits, 257); }),
       false});
  std::vector<uint8_t> unused = SmallLiteralLengths(288);
  unused[258] = 0;
  // Symbol 287 takes the length that 258 had, so the code is complete but its largest symbol never
  // occurs in the data.
  unused[287] = 3;
  forms.push_back({"a literal/length code of 288 symbols, 287 not used",
                   DynamicBlock(unused, twoDistances,
                                [](DeflateBits* bits, Code literal, Code distance) {
                                  literal.Write(bits, 257);
                                  distance.Write(bits, 0);
                                }),
                   false});
  std::vector<uint8_t> gap = SmallLiteralLengths();
  // Leaves 3/4 + 1/8 of the code in use, so one three-bit codeword belongs to no symbol.
  gap[258] = 0;
  forms.push_back({"an incomplete literal/length code",
                   DynamicBlock(gap, twoDistances,
                                [](DeflateBits* bits, Code literal, Code distance) {
                                  literal.Write(bits, 257);
                                  distance.Write(bits, 0);
                                }),
                   false});
  return forms;
}

std::vector<uint8_t> LenientReading(const std::vector<uint8_t>& blocks) {
  libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
  std::vector<uint8_t> out(1 << 16);
  size_t written = 0;
  const libdeflate_result result = libdeflate_deflate_decompress(
      decompressor, blocks.data(), blocks.size(), out.data(), out.size(), &written);
  libdeflate_free_decompressor(decompressor);
  // `written` counts only on success. A refused stream, or one of more than 64 KiB, gives an empty
  // result.
  out.resize(result == LIBDEFLATE_SUCCESS ? written : 0);
  return out;
}

std::vector<uint8_t> GreyRowOf(const DeflateForm& form) {
  const std::vector<uint8_t> rows = LenientReading(form.blocks);
  PngFile png;
  // The first byte read is the row's filter byte, so the width is one less than the bytes. When
  // nothing was read, a width of 4 still makes a proper header around the refused stream.
  png.width = rows.size() > 1 ? static_cast<uint32_t>(rows.size() - 1) : 4;
  png.height = 1;
  png.colorType = 0;
  png.stream = {0x78, 0x01};
  // Leaves off the four bytes that Blocks() added and puts the Adler-32 of libdeflate's reading
  // there, so the checksum agrees with that reading.
  png.stream.insert(png.stream.end(), form.blocks.begin(), form.blocks.end() - 4);
  Put32Big(&png.stream, Adler32(rows));
  return Encode(png);
}

// Widens each char by itself, which is right for ASCII only: a UTF-8 character of several bytes
// would become several units.
std::u16string Wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

}  // namespace fixtures
