// PNG files of red, green, blue pixels, for the screen and camera commands.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace devsim {

struct RgbImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgb;  // 3 bytes a pixel, rows back to back
};

// Throws std::runtime_error saying why the file cannot be read or written.
RgbImage read_png(const std::string &path);
void write_png(const std::string &path, const RgbImage &image);

}  // namespace devsim
