// What the tests of packinspect share: packinspect run as a program, and the
// PNG files it writes read back.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "ProcessRunner.h"

namespace inspect::test {

using Bytes = std::vector<uint8_t>;

// packinspect (PACKINSPECT_BINARY) with `args`, run in `folder`.
ProcessResult RunPackinspect(const std::vector<std::string>& args,
                             const std::filesystem::path& folder,
                             StandardOutput output = StandardOutput::kCaptured);

// Each standard output that cannot be written, with the system's text for a
// write that fails there.
struct UnwritableOutput {
  StandardOutput output;
  std::string reason;
};
const std::vector<UnwritableOutput>& UnwritableOutputs();

struct LoadedPng {
  int width = 0;
  int height = 0;
  int channels = 0;  // as stored in the file
  std::vector<uint8_t> pixels;
};

// Decodes a PNG file with its own channel count; width 0 when it fails.
LoadedPng LoadPng(const std::filesystem::path& path);

}  // namespace inspect::test
