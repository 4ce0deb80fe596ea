// Package bytes for tests, written field by field with the numbers stated
// here rather than taken from the format header. They need no test
// framework, so that the fuzz seeds can use them too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// EntryType numbers.
constexpr uint32_t kImageType = 1;
constexpr uint32_t kBinaryType = 2;
constexpr uint32_t kSoundType = 3;

// Little-endian bytes of a 32-bit value.
std::string U32(uint32_t value);

extern const std::string kPackageHeader;

std::string RawHeader(uint32_t entryType, uint32_t id, uint32_t dataOffset, uint32_t dataSize,
                      uint32_t nextOffset);
std::string Bin(uint32_t id, uint32_t dataOffset, uint32_t size, uint32_t next);
std::string Wav(uint32_t id, uint32_t dataOffset, uint32_t size, uint32_t next);
std::string ImageHeader(uint32_t id, uint32_t dataOffset, uint32_t dataSize, uint32_t next,
                        uint32_t width, uint32_t height, uint32_t bitsPerPixel);

// A package laid out from a list of entries.
struct TestEntry {
  bool image = false;
  uint32_t entryType = 0;
  uint32_t id = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t bitsPerPixel = 0;
  std::vector<uint8_t> data;
};

TestEntry RawEntry(uint32_t entryType, uint32_t id, std::vector<uint8_t> data);
TestEntry ImageEntry(uint32_t id, uint32_t width, uint32_t height, uint32_t bitsPerPixel,
                     std::vector<uint8_t> data);

struct BuiltPackage {
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> offsets;  // where each entry header starts
};

// Lays the entries out as the builder does: DataOffset, DataSize and
// NextOffset are filled in, padding is zero. The first entry goes at
// `firstEntry`, which is also written into the package header.
BuiltPackage BuildPackage(const std::vector<TestEntry>& entries, uint32_t firstEntry = 36);

// Overwrites the 32-bit word at `offset`; throws when it does not fit.
void Poke32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value);
