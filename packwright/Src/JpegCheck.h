// JPEG files that the decoder must not be given: it trusts their markers and
// reads or writes outside its tables when they lie.
#pragma once

#include <cstdint>
#include <span>
#include <string>

// True when `file` begins with the start-of-image marker, after any fill bytes.
bool LooksLikeJpeg(std::span<const uint8_t> file);

// Walks the markers of a JPEG file before it is decoded. True when every
// segment lies inside the file, the frame header comes before the first scan,
// every Huffman table holds at most 256 codes, every table a scan uses has
// been defined before it, every component is scanned, and the file reaches
// its end-of-image marker. Otherwise false, with `reason` saying why.
bool CheckJpeg(std::span<const uint8_t> file, std::string* reason);
