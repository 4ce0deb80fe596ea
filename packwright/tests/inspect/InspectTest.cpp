// Also the one unit that holds the PNG decoder the tests read pictures with.
#include "InspectTest.h"

#include <fstream>
#include <iterator>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb/stb_image.h>

namespace inspect::test {

ProcessResult RunPackinspect(const std::vector<std::string>& args,
                             const std::filesystem::path& folder, StandardOutput output) {
  // The program's path comes first and the caller's arguments follow, so callers start with the
  // subcommand, such as "diff".
  std::vector<std::string> command = {PACKINSPECT_BINARY};
  command.insert(command.end(), args.begin(), args.end());
  return RunProcess(command, folder, output);
}

const std::vector<UnwritableOutput>& UnwritableOutputs() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const std::vector<UnwritableOutput> outputs = {
      {StandardOutput::kFullDevice, "No space left on device"},
      {StandardOutput::kReaderGone, "Broken pipe"},
  };
  return outputs;
}

LoadedPng LoadPng(const std::filesystem::path& path) {
  LoadedPng png;
  std::ifstream in(path, std::ios::binary);
  const Bytes file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // A file that cannot be opened also reads as empty, and gives width 0.
  if (file.empty()) return png;
  int width = 0, height = 0, channels = 0;
  // The final 0 asks for the channels the file has, without conversion.
  stbi_uc* pixels = stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &width,
                                          &height, &channels, 0);
  if (pixels == nullptr) return png;
  png.width = width;
  png.height = height;
  png.channels = channels;
  // Copied before the decoder's buffer is freed; size_t comes first so that the product cannot
  // overflow int.
  png.pixels.assign(pixels, pixels + size_t(width) * height * channels);
  stbi_image_free(pixels);
  return png;
}

}  // namespace inspect::test
