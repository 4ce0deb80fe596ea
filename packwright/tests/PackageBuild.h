// Package bytes for tests, written field by field with the numbers stated
// here rather than taken from the format header, and the check that runs the
// built Packwright on a script and compares everything it gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Exit status -1 as the shell sees it.
constexpr int kFailureStatus = 255;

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

std::string OffsetLine(int offset);

using Files = std::vector<std::pair<std::string, std::string>>;

// One run of `Packwright main.rc out.pkg` in a fresh folder holding the script
// and `files`.
struct Build {
  const char* what;
  std::string script;
  Files files;
  std::string package;
  std::string out;  // as the program writes it
  int status = 0;
  // Standard error, one diagnostic a line; a line ending in "*" stands for
  // any line that begins with the text before the star (a system's error text).
  std::vector<std::string> err = {};
};

// Runs the build; expects its status, its output, its standard error, and the
// package byte for byte.
void ExpectBuild(const Build& build);

// Whether the lines of `text`, as the program wrote them to a console stream,
// are `expected`, with the stars of Build::err.
bool LinesMatch(const std::string& text, const std::vector<std::string>& expected);
