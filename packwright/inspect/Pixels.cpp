/*
 * Unpacks packed pixels one by one, in their stored order, into a Picture sized beforehand.
 */
#include "Pixels.h"

#include <algorithm>

#include "PixelRules.h"

namespace inspect {

Picture DecodePixels(const package::PixelFormat& format, uint32_t width, uint32_t height,
                     std::span<const uint8_t> data) {
  // Compares addresses, not values: `format` must be the package's own kArgb8888 object, as a copy
  // would be unpacked as RGB565.
  const bool wide = &format == &package::kArgb8888;
  Picture picture(width, height, wide ? 4 : 3);
  const size_t count = size_t{width} * height;
  uint8_t* out = picture.pixels.data();
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* in = &data[i * format.bytesPerPixel];
    if (wide) {
      const auto rgba = package::UnpackArgb8888(package::LoadArgb8888(in));
      std::copy(rgba.begin(), rgba.end(), out);
      out += 4;
    } else {
      const auto rgb = package::UnpackRgb565(package::LoadRgb565(in));
      std::copy(rgb.begin(), rgb.end(), out);
      out += 3;
    }
  }
  return picture;
}

}  // namespace inspect
