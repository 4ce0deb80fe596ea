#include "Png.h"

#include <climits>
#include <fstream>
#include <system_error>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

namespace inspect {

bool PngCanHold(uint32_t width, uint32_t height, int channels) {
  if (width == 0 || height == 0) return false;
  // The encoder sizes its row buffer, one filter byte a row, in int.
  const uint64_t filtered = (uint64_t{width} * static_cast<uint64_t>(channels) + 1) * height;
  return filtered <= INT_MAX / 2;
}

namespace {
struct Sink {
  std::ofstream out;
};

void WriteChunk(void* context, void* data, int size) {
  auto* sink = static_cast<Sink*>(context);
  sink->out.write(static_cast<const char*>(data), size);
}
}  // namespace

bool WritePng(const std::filesystem::path& path, const Picture& picture) {
  if (!PngCanHold(picture.width, picture.height, picture.channels)) return false;
  Sink sink;
  sink.out.open(path, std::ios::binary | std::ios::trunc);
  if (!sink.out) return false;
  const int width = static_cast<int>(picture.width);
  const int ok = stbi_write_png_to_func(WriteChunk, &sink, width, static_cast<int>(picture.height),
                                        picture.channels, picture.pixels.data(),
                                        width * picture.channels);
  sink.out.close();
  if (ok != 0 && !sink.out.fail()) return true;
  std::error_code ignored;
  std::filesystem::remove(path, ignored);  // no half-written picture is left behind
  return false;
}

}  // namespace inspect
