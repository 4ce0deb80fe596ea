/*
 * Encodes RGBA pixels to BMP, PNG or JPEG bytes in memory: each writer empties the output vector,
 * checks that the size suits int arithmetic, then hands stb_image_write a callback that appends
 * each chunk it produces.
 */
#include "ImageWriters.h"

#include <cstdint>

// Static, so the encoder packinspect carries may sit in the same program.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

namespace fixtures {

namespace {

constexpr int kRgba = 4;
constexpr int kJpegQuality = 90;

void Append(void* context, void* data, int size) {
  auto* out = static_cast<std::vector<uint8_t>*>(context);
  const auto* bytes = static_cast<const uint8_t*>(data);
  out->insert(out->end(), bytes, bytes + size);
}

// Keeps width * height * 4 within INT32_MAX, because stb takes int sizes. Zero is refused first,
// so the division never has a zero divisor. Height 1 allows widths up to 536870911.
bool Fits(uint32_t width, uint32_t height) {
  return width > 0 && height > 0 && width <= INT32_MAX / kRgba / height;
}

}  // namespace

bool WriteBmp(uint32_t width, uint32_t height, const uint8_t* rgba, std::vector<uint8_t>* out) {
  out->clear();
  return Fits(width, height) && stbi_write_bmp_to_func(Append, out, static_cast<int>(width),
                                                       static_cast<int>(height), kRgba, rgba) != 0;
}

bool WritePng(uint32_t width, uint32_t height, const uint8_t* rgba, std::vector<uint8_t>* out) {
  out->clear();
  // The last argument is the byte distance between rows; Fits has passed by then, so it cannot
  // overflow.
  return Fits(width, height) &&
         stbi_write_png_to_func(Append, out, static_cast<int>(width), static_cast<int>(height),
                                kRgba, rgba, static_cast<int>(width) * kRgba) != 0;
}

bool WriteJpeg(uint32_t width, uint32_t height, const uint8_t* rgba, std::vector<uint8_t>* out) {
  out->clear();
  return Fits(width, height) &&
         stbi_write_jpg_to_func(Append, out, static_cast<int>(width), static_cast<int>(height),
                                kRgba, rgba, kJpegQuality) != 0;
}

}  // namespace fixtures
