#include "Imaging.h"

#include "Console.h"
#include "FileLayer.h"
#include "ImageDecoder.h"
#include "Package.h"
#include "PixelFormats.h"
#include "TextLayer.h"

namespace {

// The builder visits every image several times in a row (size, pixels,
// report); the last decode is kept for as long as the file is unchanged.
struct LastDecode {
  bool valid = false;
  std::u16string fileName;
  FileStamp stamp;
  bool decoded = false;
  DecodedImage image;
};

LastDecode& Last() {
  static LastDecode last;
  return last;
}

// The decoded image of `fileName`, or nullptr when it is missing or does not
// decode.
const DecodedImage* Decode(const std::u16string& fileName) {
  LastDecode& last = Last();
  FileStamp stamp;
  if (!StatWideFile(fileName, &stamp)) return nullptr;
  if (last.valid && last.fileName == fileName && last.stamp == stamp) {
    return last.decoded ? &last.image : nullptr;
  }
  last = LastDecode{};
  // A file beyond the decoder is not read into memory at all.
  if (stamp.size <= kLargestImageFile) {
    std::vector<uint8_t> bytes;
    if (!ReadWideFile(fileName, &bytes, &stamp)) return nullptr;
    last.decoded = DecodeImage(bytes, &last.image);
  }
  last.fileName = fileName;
  last.stamp = stamp;
  last.valid = true;
  return last.decoded ? &last.image : nullptr;
}

uint64_t PixelCount(const DecodedImage& image) { return uint64_t{image.width} * image.height; }

}  // namespace

int InitImaging() {
  UseCodePage936Locale();
  return 1;
}

uint32_t GetImageFileWidth(const std::u16string& fileName) {
  const DecodedImage* image = Decode(fileName);
  return image == nullptr ? 0 : image->width;
}

uint32_t GetImageFileHeight(const std::u16string& fileName) {
  const DecodedImage* image = Decode(fileName);
  return image == nullptr ? 0 : image->height;
}

uint32_t ConvertToRgb565(const std::u16string& fileName, std::span<uint8_t> destination) {
  const DecodedImage* image = Decode(fileName);
  if (image == nullptr) return 0;
  const uint64_t size = PixelCount(*image) * package::kRgb565.bytesPerPixel;
  if (size <= destination.size()) RgbaToRgb565(image->rgba.get(), PixelCount(*image), destination.data());
  return static_cast<uint32_t>(size);
}

uint32_t ConvertToArgb8888(const std::u16string& fileName, std::span<uint8_t> destination) {
  const DecodedImage* image = Decode(fileName);
  const uint64_t size = image == nullptr ? 0 : PixelCount(*image) * package::kArgb8888.bytesPerPixel;
  ClassId clsid;
  if (FindBmpEncoder(&clsid) < 0) {
    PrintFormatted("%s", kNoBmpEncoderText);
    return static_cast<uint32_t>(size);
  }
  if (image != nullptr && size <= destination.size()) {
    RgbaToArgb8888(image->rgba.get(), PixelCount(*image), destination.data());
  }
  return static_cast<uint32_t>(size);
}
