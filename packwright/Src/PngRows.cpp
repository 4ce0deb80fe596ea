#include "PngRows.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstring>
#include <vector>

#include "Inflate.h"
#include "PixelFormats.h"
#include "PixelRules.h"
#include "PngPaeth.h"
#include "PngRowsPixels.h"

namespace {

constexpr size_t kSignatureSize = 8;
constexpr size_t kChunkFrame = 12;  // length, type, and the CRC after the data
constexpr uint32_t kMaxDimension = uint32_t{1} << 24;
constexpr uint64_t kMaxRowsBytes = uint64_t{1} << 31;

constexpr uint8_t kGrey = 0;
constexpr uint8_t kRgb = 2;
constexpr uint8_t kPalette = 3;
constexpr uint8_t kGreyAlpha = 4;
constexpr uint8_t kRgba = 6;

// How the decoder scales a grey sample of each depth up to 8 bits.
constexpr uint8_t kGreyScale[9] = {0, 0xFF, 0x55, 0, 0x11, 0, 0, 0, 0x01};

uint32_t Be32(const uint8_t* at) {
  return uint32_t{at[0]} << 24 | uint32_t{at[1]} << 16 | uint32_t{at[2]} << 8 | at[3];
}
uint16_t Be16(const uint8_t* at) { return static_cast<uint16_t>(at[0] << 8 | at[1]); }

constexpr uint32_t Type(const char (&name)[5]) {
  return uint32_t{uint8_t(name[0])} << 24 | uint32_t{uint8_t(name[1])} << 16 |
         uint32_t{uint8_t(name[2])} << 8 | uint8_t(name[3]);
}

struct Piece {
  size_t at;
  size_t size;
};

// What the chunks say, as the decoder reads them.
struct Png {
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t depth = 0;
  uint8_t color = 0;
  uint32_t channels = 0;  // samples a pixel has in the rows
  bool interlaced = false;
  // The decoder's palette: entries past the largest PLTE it read hold
  // nothing it set, so an index there sends the file to the decoder.
  std::array<uint8_t, 1024> palette{};
  uint32_t paletteLength = 0;
  uint32_t paletteSet = 0;
  bool transparent = false;  // a tRNS colour key
  std::array<uint8_t, 3> key8{};
  std::array<uint16_t, 3> key16{};
  std::vector<Piece> data;  // the IDAT contents in file order
  size_t dataSize = 0;
};

bool ValidDepth(uint8_t color, uint8_t depth) {
  switch (color) {
    case kGrey:
      return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case kPalette:
      return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case kRgb:
    case kGreyAlpha:
    case kRgba:
      return depth == 8 || depth == 16;
    default:
      return false;
  }
}

bool ReadHeader(const uint8_t* chunk, uint32_t length, Png* png) {
  if (length != 13) return false;
  png->width = Be32(chunk);
  png->height = Be32(chunk + 4);
  png->depth = chunk[8];
  png->color = chunk[9];
  if (chunk[10] != 0 || chunk[11] != 0 || chunk[12] > 1) return false;
  png->interlaced = chunk[12] == 1;
  // Passes of samples below 8 bits are left to the decoder.
  if (png->interlaced && png->depth < 8) return false;
  if (png->width == 0 || png->height == 0 || png->width > kMaxDimension ||
      png->height > kMaxDimension || !ValidDepth(png->color, png->depth)) {
    return false;
  }
  static constexpr uint32_t kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
  png->channels = kChannels[png->color];
  // The decoder's limit on the size of the image.
  const uint32_t limitChannels = png->color == kPalette ? 4 : png->channels;
  return (uint32_t{1} << 30) / png->width / limitChannels >= png->height;
}

bool ReadPalette(const uint8_t* chunk, uint32_t length, Png* png) {
  if (length > 256 * 3 || length % 3 != 0) return false;
  png->paletteLength = length / 3;
  png->paletteSet = std::max(png->paletteSet, png->paletteLength);
  for (uint32_t i = 0; i < png->paletteLength; ++i) {
    std::memcpy(&png->palette[4 * i], chunk + 3 * i, 3);
    png->palette[4 * i + 3] = 0xFF;
  }
  return true;
}

bool ReadTransparency(const uint8_t* chunk, uint32_t length, Png* png) {
  if (png->dataSize != 0) return false;
  if (png->color == kPalette) {
    if (png->paletteLength == 0 || length > png->paletteLength) return false;
    for (uint32_t i = 0; i < length; ++i) png->palette[4 * i + 3] = chunk[i];
    return true;
  }
  if (png->channels % 2 == 0 || length != png->channels * 2) return false;
  png->transparent = true;
  for (uint32_t k = 0; k < png->channels; ++k) {
    const uint16_t value = Be16(chunk + 2 * k);
    png->key16[k] = value;
    png->key8[k] =
        static_cast<uint8_t>((value & 0xFF) * kGreyScale[png->depth == 16 ? 8 : png->depth]);
  }
  return true;
}

// Walks the chunks up to IEND; false for anything the fast path leaves alone.
bool ReadChunks(std::span<const uint8_t> file, Png* png) {
  size_t at = kSignatureSize;
  bool first = true;
  for (;;) {
    if (file.size() - at < kChunkFrame) return false;
    const uint32_t length = Be32(&file[at]);
    const uint32_t type = Be32(&file[at + 4]);
    if (length > file.size() - at - kChunkFrame) return false;
    const uint8_t* chunk = &file[at + 8];
    if (first != (type == Type("IHDR"))) return false;
    switch (type) {
      case Type("IHDR"):
        if (!ReadHeader(chunk, length, png)) return false;
        first = false;
        break;
      case Type("PLTE"):
        if (!ReadPalette(chunk, length, png)) return false;
        break;
      case Type("tRNS"):
        if (!ReadTransparency(chunk, length, png)) return false;
        break;
      case Type("IDAT"):
        if (png->color == kPalette && png->paletteLength == 0) return false;
        if (length != 0) png->data.push_back({at + 8, length});
        png->dataSize += length;
        break;
      case Type("IEND"):
        return png->dataSize != 0;
      default:
        // An unknown critical chunk, or one that changes the byte order of
        // the image, is the decoder's.
        if ((type & (uint32_t{1} << 29)) == 0 || type == Type("CgBI")) return false;
        break;
    }
    at += kChunkFrame + length;
  }
}

// The IDAT contents moved together in place into one stream; Restore puts
// every byte back where it was.
class JoinedStream {
 public:
  JoinedStream(std::span<uint8_t> file, const std::vector<Piece>& pieces)
      : file_(file), pieces_(pieces) {
    size_t end = pieces_[0].at + pieces_[0].size;
    for (size_t i = 1; i < pieces_.size(); ++i) {
      const Piece& piece = pieces_[i];
      gaps_.insert(gaps_.end(), file_.begin() + static_cast<ptrdiff_t>(end),
                   file_.begin() + static_cast<ptrdiff_t>(piece.at));
      end = piece.at + piece.size;
    }
    size_t to = pieces_[0].at + pieces_[0].size;
    for (size_t i = 1; i < pieces_.size(); ++i) {
      std::memmove(&file_[to], &file_[pieces_[i].at], pieces_[i].size);
      to += pieces_[i].size;
    }
    stream_ = file_.subspan(pieces_[0].at, to - pieces_[0].at);
  }
  JoinedStream(const JoinedStream&) = delete;
  JoinedStream& operator=(const JoinedStream&) = delete;
  ~JoinedStream() { Restore(); }

  std::span<const uint8_t> Stream() const { return stream_; }

 private:
  void Restore() {
    size_t to = pieces_[0].at + stream_.size();
    for (size_t i = pieces_.size(); i-- > 1;) {
      to -= pieces_[i].size;
      std::memmove(&file_[pieces_[i].at], &file_[to], pieces_[i].size);
    }
    size_t end = pieces_[0].at + pieces_[0].size;
    size_t from = 0;
    for (size_t i = 1; i < pieces_.size(); ++i) {
      const size_t gap = pieces_[i].at - end;
      std::memcpy(&file_[end], &gaps_[from], gap);
      from += gap;
      end = pieces_[i].at + pieces_[i].size;
    }
  }

  std::span<uint8_t> file_;
  const std::vector<Piece>& pieces_;
  std::vector<uint8_t> gaps_;
  std::span<uint8_t> stream_;
};

// Undoes one row's filter in place; `prior` is the row above, unfiltered, or
// null for the first row. `Step` is the bytes of one pixel (at least 1).
template <size_t Step>
void UnfilterRow(uint8_t filter, uint8_t* __restrict row, const uint8_t* __restrict prior,
                 size_t size) {
  switch (filter) {
    case 1:
      for (size_t i = Step; i < size; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - Step]);
      break;
    case 2: {
      if (prior == nullptr) break;
      using Wide = uint8_t __attribute__((vector_size(16)));
      size_t i = 0;
      for (; i + sizeof(Wide) <= size; i += sizeof(Wide)) {
        Wide here, above;
        std::memcpy(&here, row + i, sizeof here);
        std::memcpy(&above, prior + i, sizeof above);
        here += above;
        std::memcpy(row + i, &here, sizeof here);
      }
      for (; i < size; ++i) row[i] = static_cast<uint8_t>(row[i] + prior[i]);
      break;
    }
    case 3:
      if (prior == nullptr) {
        for (size_t i = Step; i < size; ++i) {
          row[i] = static_cast<uint8_t>(row[i] + (row[i - Step] >> 1));
        }
        break;
      }
      for (size_t i = 0; i < Step && i < size; ++i) {
        row[i] = static_cast<uint8_t>(row[i] + (prior[i] >> 1));
      }
      for (size_t i = Step; i < size; ++i) {
        row[i] = static_cast<uint8_t>(row[i] + ((row[i - Step] + prior[i]) >> 1));
      }
      break;
    case 4:
      if (prior == nullptr) {  // Paeth of (left, 0, 0) is left
        for (size_t i = Step; i < size; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - Step]);
        break;
      }
      for (size_t i = 0; i < Step && i < size; ++i) {
        row[i] = static_cast<uint8_t>(row[i] + prior[i]);
      }
      for (size_t i = Step; i < size; ++i) {
        row[i] = static_cast<uint8_t>(row[i] +
                                      PaethSelect(row[i - Step], prior[i], prior[i - Step]));
      }
      break;
    default:
      break;
  }
}

void Unfilter(size_t step, uint8_t filter, uint8_t* row, const uint8_t* prior, size_t size) {
  if ((filter == 1 || filter >= 3) && step >= 2 && step <= 4) {
    return UnfilterPixels(step, filter, row, prior, size);
  }
  switch (step) {
    case 1:
      return UnfilterRow<1>(filter, row, prior, size);
    case 2:
      return UnfilterRow<2>(filter, row, prior, size);
    case 3:
      return UnfilterRow<3>(filter, row, prior, size);
    case 4:
      return UnfilterRow<4>(filter, row, prior, size);
    case 6:
      return UnfilterRow<6>(filter, row, prior, size);
    default:
      return UnfilterRow<8>(filter, row, prior, size);
  }
}

// Two Paeth rows of 1-byte samples: each step a sample of `upper` and the one
// before it of `lower`, two chains at once.
void PaethPairBytes(uint8_t* upper, uint8_t* lower, const uint8_t* prior, size_t size) {
  upper[0] = static_cast<uint8_t>(upper[0] + prior[0]);
  for (size_t x = 1; x < size; ++x) {
    upper[x] = static_cast<uint8_t>(upper[x] + PaethSelect(upper[x - 1], prior[x], prior[x - 1]));
    const size_t k = x - 1;
    const int left = k == 0 ? 0 : lower[k - 1];
    const int upperLeft = k == 0 ? 0 : upper[k - 1];
    lower[k] = static_cast<uint8_t>(lower[k] + PaethSelect(left, upper[k], upperLeft));
  }
  const size_t k = size - 1;
  lower[k] = static_cast<uint8_t>(
      lower[k] + PaethSelect(k == 0 ? 0 : lower[k - 1], upper[k], k == 0 ? 0 : upper[k - 1]));
}

// Paeth on two rows in a row; false where no such path fits `step`.
bool PaethPair(size_t step, uint8_t* upper, uint8_t* lower, const uint8_t* prior, size_t size) {
  if (step == 1) {
    PaethPairBytes(upper, lower, prior, size);
    return true;
  }
  return step <= 4 && UnfilterPaethPair(step, upper, lower, prior, size);
}

// Sample i of a row of `depth`-bit samples, depth below 8.
uint8_t Packed(const uint8_t* row, size_t i, uint8_t depth) {
  const size_t bit = i * depth;
  const unsigned shift = 8 - depth - bit % 8;
  return static_cast<uint8_t>(row[bit / 8] >> shift & ((1u << depth) - 1));
}

// One unfiltered row as straight RGBA pixels, as the decoder expands it;
// false for a palette index the decoder would read from nothing it set.
bool ExpandRow(const Png& png, const uint8_t* row, uint32_t w, uint8_t* rgba) {
  const bool wide = png.depth == 16;
  switch (png.color) {
    case kGrey:
      for (uint32_t x = 0; x < w; ++x, rgba += 4) {
        uint8_t grey = 0;
        bool clear = false;
        if (wide) {
          grey = row[2 * x];
          clear = Be16(row + 2 * x) == png.key16[0];
        } else {
          grey = png.depth == 8
                     ? row[x]
                     : static_cast<uint8_t>(Packed(row, x, png.depth) * kGreyScale[png.depth]);
          clear = grey == png.key8[0];
        }
        rgba[0] = rgba[1] = rgba[2] = grey;
        rgba[3] = png.transparent && clear ? 0 : 0xFF;
      }
      return true;
    case kRgb:
      for (uint32_t x = 0; x < w; ++x, rgba += 4) {
        bool clear = true;
        for (int c = 0; c < 3; ++c) {
          if (wide) {
            rgba[c] = row[6 * x + 2 * c];
            clear = clear && Be16(row + 6 * x + 2 * c) == png.key16[c];
          } else {
            rgba[c] = row[3 * x + c];
            clear = clear && rgba[c] == png.key8[c];
          }
        }
        rgba[3] = png.transparent && clear ? 0 : 0xFF;
      }
      return true;
    case kPalette:
      for (uint32_t x = 0; x < w; ++x, rgba += 4) {
        const uint8_t index = png.depth == 8 ? row[x] : Packed(row, x, png.depth);
        if (index >= png.paletteSet) return false;
        std::memcpy(rgba, &png.palette[4 * index], 4);
      }
      return true;
    case kGreyAlpha:  // 16-bit; 8-bit rows go straight into the entry
      for (uint32_t x = 0; x < w; ++x, rgba += 4) {
        rgba[0] = rgba[1] = rgba[2] = row[4 * x];
        rgba[3] = row[4 * x + 2];
      }
      return true;
    default:  // RGBA
      if (!wide) {
        std::memcpy(rgba, row, size_t{w} * 4);
        return true;
      }
      for (size_t i = 0; i < size_t{w} * 4; ++i) rgba[i] = row[2 * i];
      return true;
  }
}

// The entry's pixel for each sample value of a palette image or a grey one
// of at most 8 bits, made by the very conversion of a row of RGBA pixels; a
// sample at or past `limit` is a palette index the decoder reads from nothing
// it set.
struct SampleTable {
  std::array<uint8_t, 256 * 4> pixels;
  uint32_t limit = 256;
};

void ConvertRgba(const uint8_t* rgba, size_t count, const package::PixelFormat& format,
                 uint8_t* out) {
  if (&format == &package::kRgb565) {
    RgbaToRgb565(rgba, count, out);
  } else {
    RgbaToArgb8888(rgba, count, out);
  }
}

bool MakeSampleTable(const Png& png, const package::PixelFormat& format, SampleTable* table) {
  const bool grey = png.color == kGrey && png.depth <= 8;
  if (!grey && png.color != kPalette) return false;
  std::array<uint8_t, 256 * 4> rgba{};
  if (grey) {
    for (unsigned v = 0; v < 256; ++v) {
      const auto value = static_cast<uint8_t>(v * kGreyScale[png.depth]);
      rgba[4 * v] = rgba[4 * v + 1] = rgba[4 * v + 2] = value;
      rgba[4 * v + 3] = png.transparent && value == png.key8[0] ? 0 : 0xFF;
    }
  } else {
    std::memcpy(rgba.data(), png.palette.data(), rgba.size());
    table->limit = png.paletteSet;
  }
  ConvertRgba(rgba.data(), 256, format, table->pixels.data());
  return true;
}

// One unfiltered row of samples through the table into the entry's row.
template <size_t Bytes>
bool PutSampleRow(const Png& png, const SampleTable& table, const uint8_t* row, uint32_t width,
                  uint8_t* out) {
  const uint32_t limit = table.limit;
  if (png.depth == 8) {
    // The row's largest sample first, so that the loop that lays it out
    // checks nothing.
    if (limit < 256 && *std::max_element(row, row + width) >= limit) return false;
    for (uint32_t x = 0; x < width; ++x, out += Bytes) {
      std::memcpy(out, &table.pixels[Bytes * row[x]], Bytes);
    }
    return true;
  }
  for (uint32_t x = 0; x < width; ++x, out += Bytes) {
    const uint8_t v = Packed(row, x, png.depth);
    if (v >= limit) return false;
    std::memcpy(out, &table.pixels[Bytes * v], Bytes);
  }
  return true;
}

// An 8-bit grey + alpha row straight into the entry's row, each pixel packed
// as the conversion of its RGBA pixel packs it.
template <size_t Bytes>
void PutGreyAlphaRow(const uint8_t* row, uint32_t width, uint8_t* out) {
  for (uint32_t x = 0; x < width; ++x, row += 2, out += Bytes) {
    const uint8_t grey = row[0];
    if constexpr (Bytes == 2) {
      package::StoreRgb565(out, package::PackRgb565(grey, grey, grey));
    } else {
      package::StoreArgb8888(out, package::PackArgb8888(grey, grey, grey, row[1]));
    }
  }
}

// An 8-bit RGB row without a colour key as RGBA: each pixel read as 4 bytes,
// the fourth, the next pixel's first, replaced by opaque alpha.
void ExpandRgbRow(const uint8_t* row, uint32_t width, uint8_t* rgba) {
  if (width == 0) return;
  for (uint32_t x = 0; x + 1 < width; ++x) {
    uint32_t pixel;
    std::memcpy(&pixel, row + 3 * x, 4);
    if constexpr (std::endian::native == std::endian::little) {
      pixel |= 0xFF000000u;
    } else {
      pixel |= 0xFFu;
    }
    std::memcpy(rgba + 4 * x, &pixel, 4);
  }
  const size_t last = width - 1;
  std::memcpy(rgba + 4 * last, row + 3 * last, 3);
  rgba[4 * last + 3] = 0xFF;
}

// The decoder holds the rows' samples in a buffer of at most INT_MAX bytes,
// with alpha added to RGB and to a colour key; a file it cannot hold there
// does not decode, so it is left to the decoder.
bool FitsTheDecodersBuffer(const Png& png) {
  const uint64_t samples = png.color == kPalette ? 1
                           : png.channels == 3   ? 4
                                                 : png.channels + (png.transparent ? 1 : 0);
  const uint64_t sampleBytes = png.depth == 16 ? 2 : 1;
  return uint64_t{png.width} * png.height * samples * sampleBytes <= INT_MAX;
}

// The passes of an image: where each starts and how far apart its pixels
// stand; a plain image is one pass of every pixel.
struct Pass {
  uint32_t x0, y0, dx, dy;
};
constexpr Pass kPlain[1] = {{0, 0, 1, 1}};
constexpr Pass kAdam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                            {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

std::span<const Pass> PassesOf(const Png& png) {
  if (png.interlaced) return kAdam7;
  return kPlain;
}

uint32_t PassWidth(const Png& png, const Pass& pass) {
  return png.width > pass.x0 ? (png.width - pass.x0 + pass.dx - 1) / pass.dx : 0;
}
uint32_t PassHeight(const Png& png, const Pass& pass) {
  return png.height > pass.y0 ? (png.height - pass.y0 + pass.dy - 1) / pass.dy : 0;
}
size_t PassRowBytes(const Png& png, uint32_t width) {
  return (size_t{png.channels} * width * png.depth + 7) / 8;
}

// The filtered rows of every pass, each row its filter byte and its bytes;
// a pass without pixels has no rows.
uint64_t RowsBytes(const Png& png) {
  uint64_t total = 0;
  for (const Pass& pass : PassesOf(png)) {
    const uint32_t width = PassWidth(png, pass);
    const uint32_t height = PassHeight(png, pass);
    if (width == 0 || height == 0) continue;
    total += uint64_t{PassRowBytes(png, width) + 1} * height;
  }
  return total;
}

// A pass's row of entry pixels into its places in the entry's row.
template <size_t Bytes>
void Spread(const uint8_t* row, uint32_t width, const Pass& pass, uint8_t* target) {
  uint8_t* at = target + size_t{pass.x0} * Bytes;
  const size_t stride = size_t{pass.dx} * Bytes;
  for (uint32_t i = 0; i < width; ++i, at += stride) std::memcpy(at, row + i * Bytes, Bytes);
}

}  // namespace

bool DecodePngRows(std::span<uint8_t> file, const package::PixelFormat& format,
                   const EntryFits& fits, EntryPixels* pixels) {
  Png png;
  if (!ReadChunks(file, &png) || !FitsTheDecodersBuffer(png)) return false;
  const uint64_t rowsBytes = RowsBytes(png);
  if (rowsBytes >= kMaxRowsBytes) return false;

  EntryPixels entry;
  if (!MakeEntryPixels(png.width, png.height, format, fits, &entry)) return false;
  InflatedRows rows;
  {
    const JoinedStream joined(file, png.data);
    rows = InflateRows(joined.Stream(), rowsBytes);
  }
  if (!rows) return false;

  const size_t step = std::max<size_t>(1, size_t{png.channels} * png.depth / 8);
  SampleTable table;
  const bool samples = MakeSampleTable(png, format, &table);
  const bool plainRgb = png.color == kRgb && png.depth == 8 && !png.transparent;
  const size_t bytes = format.bytesPerPixel;
  const size_t entryRow = size_t{png.width} * bytes;
  // Rows that are not laid out straight into the entry go through RGBA.
  const bool straight =
      samples || (png.depth == 8 && (png.color == kRgba || png.color == kGreyAlpha));
  std::vector<uint8_t> rgba(straight ? 0 : size_t{png.width} * 4);
  // A pass's row in the entry's layout before its pixels are spread out.
  std::vector<uint8_t> spread(png.interlaced ? entryRow : 0);
  uint8_t* line = rows.get();
  for (const Pass& pass : PassesOf(png)) {
    const uint32_t width = PassWidth(png, pass);
    const uint32_t height = PassHeight(png, pass);
    if (width == 0 || height == 0) continue;
    const size_t rowBytes = PassRowBytes(png, width);
    // One unfiltered row of the pass into its place in the entry.
    const auto put = [&](uint32_t j, const uint8_t* row) {
      uint8_t* target = entry.data.get() + size_t{pass.y0 + j * pass.dy} * entryRow;
      uint8_t* out = pass.dx == 1 ? target : spread.data();
      if (png.color == kRgba && png.depth == 8) {
        ConvertRgba(row, width, format, out);
      } else if (png.color == kGreyAlpha && png.depth == 8) {
        if (&format == &package::kRgb565) {
          PutGreyAlphaRow<2>(row, width, out);
        } else {
          PutGreyAlphaRow<4>(row, width, out);
        }
      } else if (samples) {
        const bool done = bytes == 2 ? PutSampleRow<2>(png, table, row, width, out)
                                     : PutSampleRow<4>(png, table, row, width, out);
        if (!done) return false;
      } else {
        if (plainRgb) {
          ExpandRgbRow(row, width, rgba.data());
        } else if (!ExpandRow(png, row, width, rgba.data())) {
          return false;
        }
        ConvertRgba(rgba.data(), width, format, out);
      }
      if (pass.dx == 1) return true;
      if (bytes == 2) {
        Spread<2>(spread.data(), width, pass, target);
      } else {
        Spread<4>(spread.data(), width, pass, target);
      }
      return true;
    };
    const uint8_t* prior = nullptr;
    for (uint32_t j = 0; j < height;) {
      const uint8_t filter = line[0];
      if (filter > 4) return false;
      uint8_t* next = line + rowBytes + 1;
      // Four Paeth rows of 2-byte pixels, or two of others, are unfiltered
      // side by side.
      if (filter == 4 && prior != nullptr && step == 2 && j + 3 < height && next[0] == 4 &&
          next[rowBytes + 1] == 4 && next[2 * (rowBytes + 1)] == 4 &&
          UnfilterPaethQuad(step, line + 1, rowBytes + 1, prior, rowBytes)) {
        for (uint32_t k = 0; k < 4; ++k) {
          if (!put(j + k, line + 1 + k * (rowBytes + 1))) return false;
        }
        prior = line + 1 + 3 * (rowBytes + 1);
        line += 4 * (rowBytes + 1);
        j += 4;
        continue;
      }
      if (filter == 4 && prior != nullptr && j + 1 < height && next[0] == 4 &&
          PaethPair(step, line + 1, next + 1, prior, rowBytes)) {
        if (!put(j, line + 1) || !put(j + 1, next + 1)) return false;
        prior = next + 1;
        line = next + rowBytes + 1;
        j += 2;
        continue;
      }
      Unfilter(step, filter, line + 1, prior, rowBytes);
      if (!put(j, line + 1)) return false;
      prior = line + 1;
      line = next;
      ++j;
    }
  }
  *pixels = std::move(entry);
  return true;
}
