// The one unit that holds the PNG decoder the tests read pictures back with.
#include <cstdlib>

#include "TestPackage.h"

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb/stb_image.h>

namespace inspect::test {

LoadedPng LoadPng(const std::filesystem::path& path) {
  LoadedPng png;
  const Bytes file = ReadFile(path);
  if (file.empty()) return png;
  int width = 0, height = 0, channels = 0;
  stbi_uc* pixels = stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &width,
                                          &height, &channels, 0);
  if (pixels == nullptr) return png;
  png.width = width;
  png.height = height;
  png.channels = channels;
  png.pixels.assign(pixels, pixels + size_t(width) * height * channels);
  stbi_image_free(pixels);
  return png;
}

}  // namespace inspect::test
