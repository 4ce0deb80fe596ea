// The read and write loops of every file and of standard output. A system
// call may do only part of the work; these go on until it is all done.
// Internal to the platform library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Messages.h"

namespace loops {

// Writes all `size` bytes through `once(data, size)`, which writes some of
// them and returns how many (at least one), or -1 having set *error.
template <class WriteOnce>
bool WriteAll(const void* data, size_t size, WriteOnce once) {
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
    const int64_t done = once(at, size);
    if (done <= 0) return false;
    at += done;
    size -= static_cast<size_t>(done);
  }
  return true;
}

// Reads exactly `size` bytes through `once(data, size, offset)`, which reads
// some of them at `offset` and returns how many, 0 at the end of the file, or
// -1 having set *error. An early end is a failure too.
template <class ReadOnce>
bool ReadExactly(void* data, size_t size, uint64_t offset, std::string* error, ReadOnce once) {
  char* at = static_cast<char*>(data);
  while (size > 0) {
    const int64_t got = once(at, size, offset);
    if (got < 0) return false;
    if (got == 0) {
      *error = messages::kFileEndedEarly;
      return false;
    }
    at += got;
    offset += static_cast<uint64_t>(got);
    size -= static_cast<size_t>(got);
  }
  return true;
}

// The most one call of ReadFile or WriteFile takes (a DWORD), kept well below.
inline constexpr size_t kLargestPiece = size_t{1} << 30;

}  // namespace loops
