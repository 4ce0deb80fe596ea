// PNG output of pictures.
#pragma once

#include <filesystem>
#include <string>

#include "Pixels.h"

namespace inspect {

// False when the picture is too large for the encoder (or empty).
bool PngCanHold(uint32_t width, uint32_t height, int channels);

// Writes the picture as a PNG file, complete or not at all; false, with the
// reason in *error, when it cannot be encoded or written.
bool WritePng(const std::filesystem::path& path, const Picture& picture, std::string* error);

}  // namespace inspect
