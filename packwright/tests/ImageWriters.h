// Image files written by a general encoder, for tests and the benchmark that
// need files no hand-built fixture gives (a real JPEG, a large PNG).
#pragma once

#include <cstdint>
#include <vector>

namespace fixtures {

// Each encodes `width` x `height` straight RGBA pixels, top row first, into
// `out`; false when the encoder refuses. BMPs hold 32-bit pixels; JPEGs drop
// the alpha.
using ImageWriter = bool (*)(uint32_t width, uint32_t height, const uint8_t* rgba,
                             std::vector<uint8_t>* out);
bool WriteBmp(uint32_t width, uint32_t height, const uint8_t* rgba, std::vector<uint8_t>* out);
bool WritePng(uint32_t width, uint32_t height, const uint8_t* rgba, std::vector<uint8_t>* out);
bool WriteJpeg(uint32_t width, uint32_t height, const uint8_t* rgba, std::vector<uint8_t>* out);

}  // namespace fixtures
