// JPEG files that the decoder must not be given: it trusts their markers and
// their coded data, and reads or writes outside its tables when they lie.
#pragma once

#include <cstdint>
#include <span>
#include <string>

// True when `file` begins with the start-of-image marker, after any fill bytes.
bool LooksLikeJpeg(std::span<const uint8_t> file);

enum class JpegCheck {
  kDecodable,
  kRefused,      // `reason` says why
  kOutOfMemory,  // too large to walk, and so to decode
};

// Walks a JPEG file before it is decoded. kDecodable when every segment lies
// inside the file, the frame header comes before the first scan, every
// Huffman table holds at most 256 codes that its lengths can hold, every table
// a scan uses has been defined before it, every block of every scan decodes
// from the scan's own coded data (with its restart markers where they are
// due), every component is scanned, and the file reaches its end-of-image
// marker.
JpegCheck CheckJpeg(std::span<const uint8_t> file, std::string* reason);

// The width and height of the frame header, read without looking at any
// table; false when there is none before the first scan. Segments are found
// as CheckJpeg finds them.
bool JpegFrameSize(std::span<const uint8_t> file, uint32_t* width, uint32_t* height);
