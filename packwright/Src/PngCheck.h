// PNG files that the decoder must not be given: it reserves memory for a
// chunk by the length the chunk claims, before it looks for the bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// True when `file` begins with the PNG signature.
bool LooksLikePng(std::span<const uint8_t> file);

// Walks the chunks of a PNG file before it is decoded. True when every chunk
// lies inside the file up to the end chunk; otherwise false, with `reason`
// saying why.
bool CheckPng(std::span<const uint8_t> file, std::string* reason);

// The bytes to hand the decoder for a file that passed CheckPng, which decode
// as the file does: the file itself, or a copy in `rewritten` that
//  - leaves out the empty IDAT chunks the decoder would read (it copies their
//    nothing from a buffer it has not yet made), and
//  - puts a PLTE of 256 entries of the palette rule (PaletteRule.h) before
//    the first PLTE of a palette image, so an index past every PLTE of the
//    file shows that colour.
std::span<const uint8_t> PngForDecoder(std::span<const uint8_t> file,
                                       std::vector<uint8_t>* rewritten);
