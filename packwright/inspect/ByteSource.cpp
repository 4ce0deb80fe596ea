#include "ByteSource.h"

#include <algorithm>
#include <system_error>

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

bool FileSource::Open(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return false;
  const uintmax_t size = std::filesystem::file_size(path, error);
  if (error) return false;
  in_.open(path, std::ios::binary);
  if (!in_) return false;
  size_ = size;
  return true;
}

bool FileSource::Read(uint64_t offset, size_t count, uint8_t* out) {
  if (!InRange(offset, count, size_)) return false;
  if (count == 0) return true;
  in_.clear();
  in_.seekg(static_cast<std::streamoff>(offset));
  in_.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(count));
  return in_.gcount() == static_cast<std::streamsize>(count);
}

}  // namespace inspect
