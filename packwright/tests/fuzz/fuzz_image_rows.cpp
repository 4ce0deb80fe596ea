// libFuzzer target of the builder's fast image paths against the whole
// decoder: for a PNG or BMP file that a fast path takes, both pixel layouts
// must be exactly what the decoder and the conversion give, and the file must
// come back unchanged. Each PNG is tried as it is, with the Adler-32 of what
// the decoder inflates, so that the stricter inflater takes it too, and with
// the Adler-32 of what libdeflate reads, so that streams it reads otherwise
// than the decoder reach the fast path.
#include <libdeflate.h>
#include <stb/stb_image.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "ImageDecoder.h"
#include "Imaging.h"

namespace {

// Larger images stay out: their buffers would outgrow the fuzzer's limit.
constexpr uint64_t kLargestFuzzedPixels = uint64_t{1} << 22;

uint32_t Le32(const uint8_t* at) {
  return at[0] | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
}
uint32_t Be32(const uint8_t* at) {
  return uint32_t{at[0]} << 24 | uint32_t{at[1]} << 16 | uint32_t{at[2]} << 8 | at[3];
}

bool IsPng(std::span<const uint8_t> f) {
  return f.size() >= 24 && f[0] == 0x89 && f[1] == 'P' && f[2] == 'N' && f[3] == 'G';
}
bool IsBmp(std::span<const uint8_t> f) { return f.size() >= 22 && f[0] == 'B' && f[1] == 'M'; }

// What the header claims; 0 for files neither fast path reads.
uint64_t ClaimedPixels(std::span<const uint8_t> f) {
  if (IsPng(f)) {  // the decoder's own look, which knows where IHDR may stand
    int width = 0, height = 0, channels = 0;
    const int size = static_cast<int>(std::min<size_t>(f.size(), INT_MAX));
    if (stbi_info_from_memory(f.data(), size, &width, &height, &channels) == 0) return 0;
    return uint64_t(width) * uint64_t(height);
  }
  if (!IsBmp(f)) return 0;
  if (Le32(&f[14]) == 12) {  // the short header: 16-bit sizes
    return uint64_t(f[18] | f[19] << 8) * uint64_t(f[20] | f[21] << 8);
  }
  if (f.size() < 26) return 0;  // the decoder reads the missing bytes as zeros
  const int64_t width = static_cast<int32_t>(Le32(&f[18]));
  const int64_t height = static_cast<int32_t>(Le32(&f[22]));
  return uint64_t(width < 0 ? -width : width) * uint64_t(height < 0 ? -height : height);
}

uint32_t Adler32(const uint8_t* data, size_t size) {
  uint32_t a = 1, b = 0;
  for (size_t i = 0; i < size; ++i) {
    a = (a + data[i]) % 65521;
    b = (b + a) % 65521;
  }
  return b << 16 | a;
}

// The IDAT contents of a PNG as one stream, and where each byte of it stands
// in the file.
struct Stream {
  std::vector<uint8_t> bytes;
  std::vector<size_t> at;
};

Stream JoinedData(const std::vector<uint8_t>& file) {
  Stream stream;
  for (size_t at = 8; file.size() - at >= 12;) {
    const uint32_t length = Be32(&file[at]);
    if (length > file.size() - at - 12) break;
    if (std::memcmp(&file[at + 4], "IDAT", 4) == 0) {
      for (size_t i = at + 8; i < at + 8 + length; ++i) {
        stream.bytes.push_back(file[i]);
        stream.at.push_back(i);
      }
    }
    if (std::memcmp(&file[at + 4], "IEND", 4) == 0) break;
    at += 12 + length;
  }
  return stream;
}

// Puts `adler` into the four bytes from `end` of the stream; false when they
// are not all there or already hold it.
bool PutAdler(const Stream& stream, size_t end, uint32_t adler, std::vector<uint8_t>* file) {
  if (end > stream.bytes.size() || stream.bytes.size() - end < 4) return false;
  bool changed = false;
  for (size_t i = 0; i < 4; ++i) {
    const auto byte = static_cast<uint8_t>(adler >> (24 - 8 * i));
    uint8_t& into = (*file)[stream.at[end + i]];
    changed = changed || into != byte;
    into = byte;
  }
  return changed;
}

// The Adler-32 of what the decoder inflates from the IDAT chunks, in the last
// four bytes of the stream; false when there is nothing to fix.
bool FixAdler(std::vector<uint8_t>* file) {
  const Stream stream = JoinedData(*file);
  if (stream.bytes.size() < 6) return false;
  size_t length = 0;
  uint8_t* inflated = InflateAsTheDecoder(stream.bytes, stream.bytes.size() * 4, &length);
  if (inflated == nullptr) return false;
  const uint32_t adler = Adler32(inflated, length);
  std::free(inflated);
  return PutAdler(stream, stream.bytes.size() - 4, adler, file);
}

// The size of the filtered rows the header claims, which is all the fast path
// takes from the stream; 0 when there is no such header.
size_t ClaimedRowsSize(const std::vector<uint8_t>& file) {
  if (file.size() < 33 || std::memcmp(&file[12], "IHDR", 4) != 0) return 0;
  static constexpr uint64_t kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
  const uint64_t width = Be32(&file[16]);
  const uint64_t height = Be32(&file[20]);
  const uint64_t depth = file[24];
  const uint8_t color = file[25];
  if (color > 6 || width == 0 || height == 0 || width * height > kLargestFuzzedPixels) return 0;
  return static_cast<size_t>(((kChannels[color] * width * depth + 7) / 8 + 1) * height);
}

// The Adler-32 of what libdeflate reads from the stream's deflate blocks,
// right after them; false when it refuses them, they give more than the rows
// the header claims, or there is nothing to fix.
bool FixLenientAdler(std::vector<uint8_t>* file) {
  static libdeflate_decompressor* const decompressor = libdeflate_alloc_decompressor();
  const Stream stream = JoinedData(*file);
  if (stream.bytes.size() < 6) return false;
  // No more than deflate blocks of this size may give.
  const size_t room =
      std::min(ClaimedRowsSize(*file), (stream.bytes.size() - 2) * size_t{1032} + 258);
  if (room == 0) return false;
  const std::unique_ptr<uint8_t[]> out(new uint8_t[room]);
  size_t read = 0;
  size_t written = 0;
  if (libdeflate_deflate_decompress_ex(decompressor, stream.bytes.data() + 2,
                                       stream.bytes.size() - 2, out.get(), room, &read,
                                       &written) != LIBDEFLATE_SUCCESS) {
    return false;
  }
  return PutAdler(stream, 2 + read, Adler32(out.get(), written), file);
}

void Compare(const std::vector<uint8_t>& file) {
  const ImageRead whole = ReadImageBytes(file);
  for (const package::PixelFormat* format : {&package::kRgb565, &package::kArgb8888}) {
    std::vector<uint8_t> copy = file;
    EntryPixels pixels;
    const bool took = DecodeImageStraight(
        copy, *format, [](uint64_t) { return true; }, &pixels);
    if (copy != file) __builtin_trap();  // the file was not put back
    if (!took) continue;
    if (whole.image.rgba == nullptr || pixels.width != whole.image.width ||
        pixels.height != whole.image.height) {
      __builtin_trap();  // the fast path decoded what the decoder does not
    }
    std::vector<uint8_t> expected(uint64_t{pixels.width} * pixels.height * format->bytesPerPixel);
    const bool filled = format == &package::kRgb565 ? FillRgb565(whole.image, expected)
                                                    : FillArgb8888(whole.image, expected);
    if (!filled || std::memcmp(expected.data(), pixels.data.get(), expected.size()) != 0) {
      __builtin_trap();  // different pixels
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> file(data, data + size);
  if (ClaimedPixels(file) > kLargestFuzzedPixels) return 0;
  Compare(file);
  if (!IsPng(file)) return 0;
  std::vector<uint8_t> lenient = file;
  if (FixAdler(&file)) Compare(file);
  if (FixLenientAdler(&lenient)) Compare(lenient);
  return 0;
}
