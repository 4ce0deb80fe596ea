// Turns the pixel arrays of image entries into 8-bit channels for PNG output.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "Package.h"

namespace inspect {

// Rows top to bottom, no padding, `channels` bytes a pixel (3 RGB or 4 RGBA).
struct Picture {
  uint32_t width = 0;
  uint32_t height = 0;
  int channels = 4;
  std::vector<uint8_t> pixels;

  Picture() = default;
  Picture(uint32_t w, uint32_t h, int c)
      : width(w), height(h), channels(c), pixels(size_t{w} * h * static_cast<size_t>(c)) {}
  uint8_t* At(uint32_t x, uint32_t y) {
    return &pixels[(size_t{y} * width + x) * static_cast<size_t>(channels)];
  }
};

// RGB565 data becomes an RGB picture, ARGB8888 data an RGBA picture with its
// straight alpha. `data` must hold width x height pixels of the format.
Picture DecodePixels(const package::PixelFormat& format, uint32_t width, uint32_t height,
                     std::span<const uint8_t> data);

}  // namespace inspect
