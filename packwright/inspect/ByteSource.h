// Random access to the bytes of a package, so that checking a package reads
// only its headers and a hostile size field never turns into an allocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "FileKinds.h"

namespace inspect {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual uint64_t Size() const = 0;
  // Fills out[0, count) from offset; false when the range is not wholly inside
  // the source or the read fails.
  virtual bool Read(uint64_t offset, size_t count, uint8_t* out) = 0;
};

class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  uint64_t Size() const override { return bytes_.size(); }
  bool Read(uint64_t offset, size_t count, uint8_t* out) override;

 private:
  std::span<const uint8_t> bytes_;
};

class FileSource : public ByteSource {
 public:
  // Open() must succeed before the other calls are used.
  bool Open(const std::filesystem::path& path) { return file_.Open(path); }
  uint64_t Size() const override { return file_.Size(); }
  bool Read(uint64_t offset, size_t count, uint8_t* out) override;
  // Why Open() failed.
  const std::string& Error() const { return file_.Error(); }

 private:
  InputFile file_;
};

}  // namespace inspect
