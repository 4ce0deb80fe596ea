// An inflater of zlib streams that takes only those strictly well formed, so
// that what it writes is what every correct inflater reads from them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// True when `stream` is a zlib header, deflate blocks that inflate to exactly
// `size` bytes and at least four bytes after them (the Adler-32, not checked
// here, from `*adlerAt`); the bytes are then in `out`. The blocks must be
// strictly valid: stored blocks with LEN == ~NLEN, no block type 3, dynamic
// blocks of at most 286 literal/length and 30 distance codes whose code
// lengths, literal/length and distance codes are all complete (an empty or
// single-codeword code is refused), only literal/length symbols below 286
// and distance symbols below 30, and no distance reaching before the first
// byte. False for anything else, with `out` holding anything.
bool InflateStrictZlib(std::span<const uint8_t> stream, uint8_t* out, size_t size,
                       size_t* adlerAt);
