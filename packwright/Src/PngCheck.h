// PNG files that the decoder must not be given: it reserves memory for a
// chunk by the length the chunk claims, before it looks for the bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string>

// True when `file` begins with the PNG signature.
bool LooksLikePng(std::span<const uint8_t> file);

// Walks the chunks of a PNG file before it is decoded. True when every chunk
// lies inside the file up to the end chunk; otherwise false, with `reason`
// saying why.
bool CheckPng(std::span<const uint8_t> file, std::string* reason);
