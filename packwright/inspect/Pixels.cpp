#include "Pixels.h"

namespace inspect {

std::array<uint8_t, 3> ExpandRgb565(uint16_t word) {
  const unsigned r = (word >> 11) & 0x1F;
  const unsigned g = (word >> 5) & 0x3F;
  const unsigned b = word & 0x1F;
  return {static_cast<uint8_t>(r << 3 | r >> 2), static_cast<uint8_t>(g << 2 | g >> 4),
          static_cast<uint8_t>(b << 3 | b >> 2)};
}

Picture DecodePixels(const package::PixelFormat& format, uint32_t width, uint32_t height,
                     std::span<const uint8_t> data) {
  const bool wide = &format == &package::kArgb8888;
  Picture picture(width, height, wide ? 4 : 3);
  const size_t count = size_t{width} * height;
  uint8_t* out = picture.pixels.data();
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* in = &data[i * format.bytesPerPixel];
    if (wide) {
      // Stored as blue, green, red, alpha.
      out[0] = in[2];
      out[1] = in[1];
      out[2] = in[0];
      out[3] = in[3];
      out += 4;
    } else {
      const auto rgb = ExpandRgb565(static_cast<uint16_t>(in[0] | in[1] << 8));
      out[0] = rgb[0];
      out[1] = rgb[1];
      out[2] = rgb[2];
      out += 3;
    }
  }
  return picture;
}

}  // namespace inspect
