/*
 * Reads image files and turns them into RGB565 or ARGB8888 pixels. A file is read whole, up to the
 * decoder's limit, and decoded into RGBA; the size functions and the conversions by file name each
 * start from such a read of their own. ReadImageEntry first tries to decode straight into the
 * entry's format and falls back to the RGBA way. A failure travels on as an image of 0 x 0 pixels,
 * for which the conversions return 0.
 */
#include "Imaging.h"

#include "Console.h"
#include "FileKinds.h"
#include "ImageDecoder.h"
#include "ImageEncoders.h"
#include "Package.h"
#include "PixelFormats.h"
#include "Text.h"

namespace {

constexpr uint32_t kRgb565Bytes = package::kRgb565.bytesPerPixel;
constexpr uint32_t kArgb8888Bytes = package::kArgb8888.bytesPerPixel;

// Widened before multiplying: 65536 x 65536 pixels would come out as 0 in 32 bits.
uint64_t PixelCount(const DecodedImage& image) { return uint64_t{image.width} * image.height; }

}  // namespace

int InitImaging() {
  UseCodePage936Locale();
  return 1;
}

ImageRead ReadImageBytes(std::span<const uint8_t> bytes) {
  ImageRead read;
  const DecodeResult result = DecodeImageFile(bytes, &read.image, &read.problem);
  read.outOfMemory = result == DecodeResult::kOutOfMemory;
  return read;
}

ImageRead ReadImageFile(const std::u16string& fileName) {
  std::vector<uint8_t> bytes;
  std::string error;
  // A file beyond the decoder is not read into memory at all.
  if (!ReadWholeWideFile(fileName, kLargestImageFile, &bytes, &error)) {
    ImageRead read;
    read.problem = error;
    return read;
  }
  return ReadImageBytes(bytes);
}

ImageEntryRead ReadImageEntry(const std::u16string& fileName, const package::PixelFormat& format,
                              const EntryFits& fits) {
  ImageEntryRead entry;
  std::vector<uint8_t> bytes;
  std::string error;
  if (!ReadWholeWideFile(fileName, kLargestImageFile, &bytes, &error)) {
    entry.read.problem = error;
    return entry;
  }
  // Without a BMP writer the ARGB8888 conversion has its own say.
  ClassId clsid;
  // The format is compared by address, so only the kRgb565 object itself skips the look-up of the
  // BMP encoder.
  const bool straight = &format == &package::kRgb565 || FindBmpEncoder(&clsid) >= 0;
  if (straight && DecodeImageStraight(bytes, format, fits, &entry.pixels)) {
    entry.read.image.width = entry.pixels.width;
    entry.read.image.height = entry.pixels.height;
    return entry;
  }
  // The straight decoder leaves the bytes as it found them, so the same buffer can be decoded
  // again here.
  entry.read = ReadImageBytes(bytes);
  return entry;
}

uint32_t GetImageFileWidth(const std::u16string& fileName) {
  return ReadImageFile(fileName).image.width;
}

uint32_t GetImageFileHeight(const std::u16string& fileName) {
  return ReadImageFile(fileName).image.height;
}

bool FillRgb565(const DecodedImage& image, std::span<uint8_t> destination) {
  const uint64_t size = PixelCount(image) * kRgb565Bytes;
  if (size == 0 || size > destination.size()) return false;
  RgbaToRgb565(image.rgba.get(), PixelCount(image), destination.data());
  return true;
}

bool FillArgb8888(const DecodedImage& image, std::span<uint8_t> destination) {
  const uint64_t size = PixelCount(image) * kArgb8888Bytes;
  ClassId clsid;
  // Comes before the size test, so the message is printed even for an image without pixels.
  if (FindBmpEncoder(&clsid) < 0) {
    PrintFormatted("%s", kNoBmpEncoderText);
    return false;
  }
  if (size == 0 || size > destination.size()) return false;
  RgbaToArgb8888(image.rgba.get(), PixelCount(image), destination.data());
  return true;
}

uint32_t ConvertToRgb565(const DecodedImage& image, std::span<uint8_t> destination) {
  FillRgb565(image, destination);
  // The result is the size the pixels need, whether or not they were written: a 10 x 10 image
  // gives 200 even when the destination holds only 100 bytes.
  return static_cast<uint32_t>(PixelCount(image) * kRgb565Bytes);
}

uint32_t ConvertToArgb8888(const DecodedImage& image, std::span<uint8_t> destination) {
  FillArgb8888(image, destination);
  return static_cast<uint32_t>(PixelCount(image) * kArgb8888Bytes);
}

uint32_t ConvertToRgb565(const std::u16string& fileName, std::span<uint8_t> destination) {
  return ConvertToRgb565(ReadImageFile(fileName).image, destination);
}

uint32_t ConvertToArgb8888(const std::u16string& fileName, std::span<uint8_t> destination) {
  return ConvertToArgb8888(ReadImageFile(fileName).image, destination);
}
