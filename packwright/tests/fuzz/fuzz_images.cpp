// libFuzzer target of the builder's whole image path: the BMP and JPEG
// pre-passes, the decoder and both pixel conversions, on one file in memory.
#include <stb/stb_image.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "BmpRepair.h"
#include "Imaging.h"
#include "JpegCheck.h"

namespace {

// Images that claim more pixels than this are left to the decoder's own
// checks only: their buffers would outgrow the fuzzer's memory limit.
constexpr uint64_t kLargestFuzzedPixels = uint64_t{1} << 22;

uint32_t U32(const uint8_t* at) {
  return at[0] | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
}

// What the file's header claims, before anything allocates for it. The
// decoder's own look at a JPEG header is safe only after the JPEG walk, which
// itself allocates for the frame's blocks.
uint64_t ClaimedPixels(std::span<const uint8_t> file) {
  if (LooksLikeBmp(file) && file.size() >= 26 && U32(&file[14]) != 12) {
    const int64_t width = static_cast<int32_t>(U32(&file[18]));
    const int64_t height = static_cast<int32_t>(U32(&file[22]));
    return uint64_t(width < 0 ? -width : width) * uint64_t(height < 0 ? -height : height);
  }
  uint32_t jpegWidth = 0;
  uint32_t jpegHeight = 0;
  if (LooksLikeJpeg(file)) {
    return JpegFrameSize(file, &jpegWidth, &jpegHeight) ? uint64_t{jpegWidth} * jpegHeight : 0;
  }
  int width = 0;
  int height = 0;
  int channels = 0;
  if (stbi_info_from_memory(file.data(), static_cast<int>(file.size()), &width, &height,
                            &channels) == 0) {
    return 0;
  }
  return uint64_t(width) * uint64_t(height);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> file(data, size);
  if (ClaimedPixels(file) > kLargestFuzzedPixels) return 0;
  const ImageRead read = ReadImageBytes(file);
  const bool decoded = read.problem.empty();
  if (decoded != (read.image.rgba != nullptr) || decoded != (read.image.width > 0) ||
      decoded != (read.image.height > 0)) {
    __builtin_trap();  // an image without pixels, or pixels without a reason
  }
  const size_t pixels = size_t{read.image.width} * read.image.height;
  std::vector<uint8_t> rgb565(pixels * 2);
  std::vector<uint8_t> argb8888(pixels * 4);
  if (ConvertToRgb565(read.image, rgb565) != rgb565.size()) __builtin_trap();
  if (ConvertToArgb8888(read.image, argb8888) != argb8888.size()) __builtin_trap();
  return 0;
}
