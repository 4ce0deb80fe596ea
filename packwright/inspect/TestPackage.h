// Test helpers: packages built byte by byte from the shared records, and the
// files the tests write and read back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "Package.h"

namespace inspect::test {

using Bytes = std::vector<uint8_t>;

struct TestEntry {
  package::EntryHeader header;
  Bytes data;
};

TestEntry RawEntry(uint32_t entryType, uint32_t id, Bytes data);
TestEntry ImageEntry(uint32_t id, uint32_t width, uint32_t height, uint32_t bitsPerPixel,
                     Bytes data);

struct BuiltPackage {
  Bytes bytes;
  std::vector<uint32_t> offsets;  // where each EntryHeader starts
};

// Lays the entries out as the builder does: HeaderSize, DataOffset, DataSize
// and NextOffset are filled in, padding is zero. The first entry goes at
// `firstEntry`, which is also written into the package header.
BuiltPackage BuildPackage(const std::vector<TestEntry>& entries,
                          uint32_t firstEntry = package::kFirstEntryOffset);

void Poke32(Bytes& bytes, size_t offset, uint32_t value);

void WriteFile(const std::filesystem::path& path, const Bytes& bytes);
Bytes ReadFile(const std::filesystem::path& path);

struct LoadedPng {
  int width = 0;
  int height = 0;
  int channels = 0;  // as stored in the file
  std::vector<uint8_t> pixels;
};

// Decodes a PNG file with its own channel count; width 0 when it fails.
LoadedPng LoadPng(const std::filesystem::path& path);

}  // namespace inspect::test
