#include "Png.h"

#include <climits>

#include "FileAccess.h"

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
  OutputFile file;
  bool failed = false;
};

void WriteChunk(void* context, void* data, int size) {
  auto* sink = static_cast<Sink*>(context);
  if (!sink->failed) sink->failed = !sink->file.Write(data, static_cast<size_t>(size));
}
}  // namespace

bool WritePng(const std::filesystem::path& path, const Picture& picture, std::string* error) {
  if (!PngCanHold(picture.width, picture.height, picture.channels)) {
    *error = "the picture is too large for PNG";
    return false;
  }
  Sink sink;
  if (!sink.file.Create(path)) {
    *error = sink.file.Error();
    return false;
  }
  const int width = static_cast<int>(picture.width);
  const int ok = stbi_write_png_to_func(WriteChunk, &sink, width, static_cast<int>(picture.height),
                                        picture.channels, picture.pixels.data(),
                                        width * picture.channels);
  if (ok == 0) {
    *error = "out of memory";
    return false;
  }
  if (sink.failed || !sink.file.Commit()) {
    *error = sink.file.Error();
    return false;
  }
  return true;
}

}  // namespace inspect
