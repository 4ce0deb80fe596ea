#include "ImageDecoder.h"

#include <vector>

#include "BmpRepair.h"

// GIF stays out: its decoder in this library version is not memory-safe.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_BMP
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#include <stb/stb_image.h>

void DecodedPixelsDeleter::operator()(uint8_t* pixels) const { stbi_image_free(pixels); }

namespace {

constexpr int kRgba = 4;

// The decoder may take a BMP's fourth byte as alpha; BMPs are opaque.
void MakeOpaque(uint8_t* rgba, size_t pixels) {
  for (size_t i = 0; i < pixels; ++i) rgba[kRgba * i + 3] = 0xFF;
}

}  // namespace

bool DecodeImage(std::span<const uint8_t> file, DecodedImage* image) {
  *image = DecodedImage{};
  const bool bmp = LooksLikeBmp(file);
  std::vector<uint8_t> rewritten;
  if (bmp) {
    switch (RepairBmp(file, &rewritten)) {
      case BmpRepair::kBroken:
        return false;
      case BmpRepair::kRewritten:
        file = rewritten;
        break;
      case BmpRepair::kUnchanged:
        break;
    }
  }
  if (file.empty() || file.size() > kLargestImageFile) return false;
  int width = 0;
  int height = 0;
  int channels = 0;
  uint8_t* pixels = stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &width,
                                          &height, &channels, kRgba);
  if (pixels == nullptr) return false;
  image->rgba.reset(pixels);
  image->width = static_cast<uint32_t>(width);
  image->height = static_cast<uint32_t>(height);
  // With three channels the decoder has filled alpha with 0xFF already.
  if (bmp && channels == kRgba) MakeOpaque(pixels, size_t{image->width} * image->height);
  return true;
}
