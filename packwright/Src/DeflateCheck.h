// A walk over a zlib stream that writes nothing and says whether the stream is
// strictly well formed, so that every correct inflater reads it the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// True when `stream` is a zlib header, deflate blocks that inflate to exactly
// `size` bytes and at least four bytes after them (the Adler-32, not checked
// here). The blocks must be strictly valid: stored blocks with LEN == ~NLEN,
// no block type 3, dynamic blocks of at most 286 literal/length and 30
// distance codes whose code lengths, literal/length and distance codes are
// all complete (an empty or single-codeword code is refused), only
// literal/length symbols below 286 and distance symbols below 30, and no
// distance reaching before the first byte. False for anything else.
bool IsStrictZlibStream(std::span<const uint8_t> stream, size_t size);
