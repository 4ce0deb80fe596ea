// The inflater of the PNG fast path: one zlib stream into the filtered rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

struct FreeDeleter {
  void operator()(uint8_t* bytes) const { std::free(bytes); }
};
using InflatedRows = std::unique_ptr<uint8_t[], FreeDeleter>;

// Inflates the zlib stream `stream` into at least `size` bytes from malloc().
// Null for a stream that is damaged, gives fewer bytes, or that this inflater
// does not vouch for (also when memory runs out); the caller then leaves the
// file to the whole decoder, which reads such streams in its own way.
InflatedRows InflateRows(std::span<const uint8_t> stream, size_t size);
