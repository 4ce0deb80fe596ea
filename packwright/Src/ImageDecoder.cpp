/*
 * Turns the bytes of a PNG, BMP or JPEG file into pixels, with stb_image compiled into this unit
 * and its allocations routed through the functions below. DecodeImageFile recognises the format,
 * checks or repairs the file, and only then passes it to the library, which gives a whole RGBA
 * image. DecodeImageStraight takes BMP and PNG files through row decoders into an entry's own
 * pixel format instead. InflateAsTheDecoder exposes the library's zlib inflater on its own. A
 * shared flag records a failed allocation, so DecodeImageFile clears it before each decode and
 * reads it after a failure.
 */
#include "ImageDecoder.h"

#include <cstdlib>
#include <vector>

#include "BmpRepair.h"
#include "BmpRows.h"
#include "JpegCheck.h"
#include "PngCheck.h"
#include "PngRows.h"

namespace {

// Set when one of the decoder's allocations fails, so that running out of
// memory is told apart from a damaged file.
bool allocationFailed = false;

// The decoder's memory comes zeroed: a damaged file that leaves part of an
// image unwritten shows black there, never what the heap held before.
void* DecoderMalloc(size_t size) {
  // calloc may answer a size of 0 with null, which would pass for running out of memory, so at
  // least one byte is asked for.
  void* memory = std::calloc(1, size == 0 ? 1 : size);
  if (memory == nullptr) allocationFailed = true;
  return memory;
}

// On failure the old block stays allocated and still belongs to the caller, as with realloc
// itself. A size of 0 becomes 1 because realloc could otherwise free the block and return null.
void* DecoderRealloc(void* memory, size_t size) {
  void* grown = std::realloc(memory, size == 0 ? 1 : size);
  if (grown == nullptr) allocationFailed = true;
  return grown;
}

}  // namespace

// GIF stays out: its decoder in this library version is not memory-safe.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_BMP
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
// These have to be defined before the library is included. All three go to the C heap, so a block
// from either allocator can be freed by std::free.
#define STBI_MALLOC(size) DecoderMalloc(size)
#define STBI_REALLOC(memory, size) DecoderRealloc(memory, size)
#define STBI_FREE(memory) std::free(memory)
#include <stb/stb_image.h>

void DecodedPixelsDeleter::operator()(uint8_t* pixels) const { stbi_image_free(pixels); }

namespace {

constexpr int kRgba = 4;

bool StartsWithBm(std::span<const uint8_t> file) {
  return file.size() >= 2 && file[0] == 'B' && file[1] == 'M';
}

// The decoder may take a BMP's fourth byte as alpha; BMPs are opaque.
void MakeOpaque(uint8_t* rgba, size_t pixels) {
  // Alpha is the last of each pixel's four bytes: for two pixels, bytes 3 and 7 are set.
  for (size_t i = 0; i < pixels; ++i) rgba[kRgba * i + 3] = 0xFF;
}

// Sets the reason and gives the result in one expression, so a refusal can be a single return
// statement.
DecodeResult Refused(std::string* reason, std::string why) {
  *reason = std::move(why);
  return DecodeResult::kRefused;
}

}  // namespace

DecodeResult DecodeImageFile(std::span<const uint8_t> file, DecodedImage* image,
                             std::string* reason) {
  *image = DecodedImage{};
  reason->clear();
  if (file.empty()) return Refused(reason, "the file is empty");
  if (file.size() > kLargestImageFile) return Refused(reason, "too large for the decoder");
  const bool bmp = StartsWithBm(file);
  // Holds a changed copy of the file. It is declared out here because `file` may point into it
  // until the decoder has finished.
  std::vector<uint8_t> rewritten;
  if (bmp) {
    if (!LooksLikeBmp(file)) return Refused(reason, "a BMP header of an unknown size");
    switch (RepairBmp(file, &rewritten, reason)) {
      case BmpRepair::kBroken:
        return DecodeResult::kRefused;
      case BmpRepair::kRewritten:
        file = rewritten;
        break;
      case BmpRepair::kUnchanged:
        break;
    }
    // The limit is tested again because the rewritten file need not have the size that was tested
    // above.
    if (file.size() > kLargestImageFile) return Refused(reason, "too large for the decoder");
  } else if (LooksLikeJpeg(file)) {
    switch (CheckJpeg(file, reason)) {
      case JpegCheck::kRefused:
        return DecodeResult::kRefused;
      case JpegCheck::kOutOfMemory:
        return DecodeResult::kOutOfMemory;
      case JpegCheck::kDecodable:
        break;
    }
  } else if (LooksLikePng(file)) {
    if (!CheckPng(file, reason)) return DecodeResult::kRefused;
    file = PngForDecoder(file, &rewritten);
  } else {
    return Refused(reason, "not a PNG, BMP or JPEG file");
  }
  int width = 0;
  int height = 0;
  int channels = 0;
  // An earlier decode or InflateAsTheDecoder may have left the flag set, which would make a
  // damaged file look like a lack of memory.
  allocationFailed = false;
  // kRgba asks for four bytes a pixel whatever the file holds; `channels` receives the count of
  // the file itself.
  uint8_t* pixels = stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &width,
                                          &height, &channels, kRgba);
  if (pixels == nullptr) {
    if (allocationFailed) {
      *reason = "out of memory";
      return DecodeResult::kOutOfMemory;
    }
    const char* why = stbi_failure_reason();
    return Refused(reason, std::string("does not decode (") + (why ? why : "no reason") + ")");
  }
  DecodedImage decoded;
  // Owned from here on, so the refusal below frees the pixels too.
  decoded.rgba.reset(pixels);
  decoded.width = static_cast<uint32_t>(width);
  decoded.height = static_cast<uint32_t>(height);
  if (decoded.width == 0 || decoded.height == 0) {
    return Refused(reason, "no pixels (" + std::to_string(decoded.width) + " x " +
                               std::to_string(decoded.height) + ")");
  }
  // With three channels the decoder has filled alpha with 0xFF already.
  if (bmp && channels == kRgba) MakeOpaque(pixels, size_t{decoded.width} * decoded.height);
  *image = std::move(decoded);
  return DecodeResult::kDecoded;
}

// False gives no reason and covers every cause alike: an empty or oversized file, a failed check,
// a block that `fits` turns down. There is no row decoder for JPEG here, so such a file gives
// false as well.
bool DecodeImageStraight(std::span<uint8_t> file, const package::PixelFormat& format,
                         const EntryFits& fits, EntryPixels* pixels) {
  if (file.empty() || file.size() > kLargestImageFile) return false;
  if (StartsWithBm(file)) return LooksLikeBmp(file) && DecodeBmpRows(file, format, fits, pixels);
  std::string reason;
  // The rows are decoded only after CheckPng has accepted the file; its reason is dropped.
  return LooksLikePng(file) && CheckPng(file, &reason) && DecodePngRows(file, format, fits, pixels);
}

uint8_t* InflateAsTheDecoder(std::span<const uint8_t> stream, size_t guess, size_t* length) {
  *length = 0;
  // The library takes lengths as int, and a larger value would not survive the casts below.
  if (stream.size() > INT_MAX || guess > INT_MAX) return nullptr;
  int size = 0;
  // `guess` is the first size of the output buffer, which the library enlarges as needed. The
  // final 1 says that the stream starts with a zlib header. The block comes from the allocators
  // above, so the caller has to free it in the matching way.
  char* inflated = stbi_zlib_decode_malloc_guesssize_headerflag(
      reinterpret_cast<const char*>(stream.data()), static_cast<int>(stream.size()),
      static_cast<int>(guess), &size, 1);
  if (inflated == nullptr) return nullptr;
  *length = static_cast<size_t>(size);
  return reinterpret_cast<uint8_t*>(inflated);
}
