// PNG files through stb_image and stb_image_write.
#include "screen_png.h"

#include <filesystem>
#include <stdexcept>

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#include <stb/stb_image.h>
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>

namespace devsim {

// Converts between PNG files and tightly packed RGB images through the stb libraries, turning
// their failures into std::runtime_error, and answers the host-screen calls for a simulator that
// has no host to ask.
RgbImage read_png(const std::string &path) {
  // Only a regular file: a device or a FIFO could stream forever.
  std::error_code ec;
  // With `ec` a path that cannot be examined yields false, not a filesystem_error, so it ends in
  // the same runtime_error.
  if (!std::filesystem::is_regular_file(path, ec))
    throw std::runtime_error("cannot read the PNG " + path + ": not a file");
  int w = 0, h = 0, n = 0;
  // The final 3 makes stb convert grey, palette or alpha images to RGB; `n` receives the file's
  // own channel count.
  stbi_uc *pixels = stbi_load(path.c_str(), &w, &h, &n, 3);
  if (pixels == nullptr)
    throw std::runtime_error("cannot read the PNG " + path + ": " + stbi_failure_reason());
  RgbImage image;
  image.width = static_cast<uint32_t>(w);
  image.height = static_cast<uint32_t>(h);
  // Widened before multiplying, so the product is not formed in int: 640 x 480 gives 921600 bytes.
  image.rgb.assign(pixels, pixels + static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
  stbi_image_free(pixels);
  return image;
}

// `rgb` must hold width * height * 3 bytes; the last argument is the row stride, 1920 for a width
// of 640.
void write_png(const std::string &path, const RgbImage &image) {
  if (stbi_write_png(path.c_str(), static_cast<int>(image.width), static_cast<int>(image.height), 3,
                     image.rgb.data(), static_cast<int>(image.width * 3)) == 0)
    throw std::runtime_error("cannot write the PNG " + path);
}

// The simulator's screen is its display file, read here.
bool screen_on_host() { return false; }

// Throws at once, since screen_host_answer() here would leave a caller waiting for an answer that
// never comes.
void screen_host_ask(const std::string &) {
  throw std::runtime_error("the simulator's screen is read by devsim itself");
}

std::optional<std::string> screen_host_answer() { return std::nullopt; }

}  // namespace devsim
