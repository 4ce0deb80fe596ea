// Test helpers: packages built byte by byte from the shared records, a
// temporary folder, and a runner for the real programs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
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
std::string ReadText(const std::filesystem::path& path);

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs `program` with `args` in `dir`, capturing both output streams.
RunResult Run(const std::filesystem::path& program, const std::vector<std::string>& args,
              const std::filesystem::path& dir);

}  // namespace inspect::test

namespace inspect::test {

struct LoadedPng {
  int width = 0;
  int height = 0;
  int channels = 0;  // as stored in the file
  std::vector<uint8_t> pixels;
};

// Decodes a PNG file with its own channel count; width 0 when it fails.
LoadedPng LoadPng(const std::filesystem::path& path);

}  // namespace inspect::test
