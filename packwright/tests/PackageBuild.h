// Expected package bytes and console lines, and the check that runs the built
// Packwright on a script and compares all of them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Exit status -1 as the shell sees it.
constexpr int kFailureStatus = 255;

extern const std::string kPackageHeader;

std::string RawHeader(uint32_t entryType, uint32_t id, uint32_t dataOffset, uint32_t dataSize,
                      uint32_t nextOffset);
std::string Bin(uint32_t id, uint32_t dataOffset, uint32_t size, uint32_t next);
std::string Wav(uint32_t id, uint32_t dataOffset, uint32_t size, uint32_t next);
std::string ImageHeader(uint32_t id, uint32_t dataOffset, uint32_t dataSize, uint32_t next,
                        uint32_t width, uint32_t height, uint32_t bitsPerPixel);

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
