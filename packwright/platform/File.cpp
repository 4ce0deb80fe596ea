// What the platforms share: the read and write loops.
#include "File.h"

#include "Loops.h"

bool File::ReadExactly(void* data, size_t size) {
  return loops::ReadExactly(data, size, 0, &error_,
                            [this](void* at, size_t left, uint64_t) { return ReadOnce(at, left); });
}

bool File::ReadExactlyAt(uint64_t offset, void* data, size_t size) {
  return loops::ReadExactly(
      data, size, offset, &error_,
      [this](void* at, size_t left, uint64_t where) { return ReadOnceAt(where, at, left); });
}

int64_t File::ReadSome(void* data, size_t capacity) { return ReadOnce(data, capacity); }

bool File::WriteAll(const void* data, size_t size) {
  return loops::WriteAll(data, size,
                         [this](const char* at, size_t left) { return WriteOnce(at, left); });
}
