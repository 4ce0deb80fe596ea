#include "ByteSource.h"

#include <algorithm>

namespace inspect {

namespace {
bool InRange(uint64_t offset, size_t count, uint64_t size) {
  return offset <= size && count <= size - offset;
}
}  // namespace

bool MemorySource::Read(uint64_t offset, size_t count, uint8_t* out) {
  if (!InRange(offset, count, bytes_.size())) return false;
  std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), count, out);
  return true;
}

bool FileSource::Read(uint64_t offset, size_t count, uint8_t* out) {
  if (!InRange(offset, count, Size())) return false;
  return count == 0 || file_.ReadAt(offset, out, count);
}

}  // namespace inspect
