// The build driver: `Packwright SCRIPT PACKAGE`.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "File.h"
#include "Package.h"
#include "RCFile.h"

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = -1;

// A resource file must be smaller, for the 32-bit DataSize.
constexpr uint64_t kResourceFileLimit = uint64_t{1} << 32;

// Runs the whole program on its command line; gives the exit status.
int RunPackwright(int argc, char* argv[]);

// Packs `entries` into a new package at `packagePath`, reporting on the console;
// diagnostics name the lines of the script at `scriptPath`. The package is
// not touched when it is the script or one of the files the entries name.
int WritePackage(const std::vector<ResourceEntry>& entries, const std::string& packagePath,
                 const std::string& scriptPath = {});

// One row of the type word table.
struct TypeWord {
  std::u16string_view word;
  const package::EntryKind* kind;
  const package::PixelFormat* format;  // image rows only
};
// The row a type word selects; nullptr for a word the builder stops at.
const TypeWord* FindTypeWord(const std::u16string& type);

// The file an entry's kind opens, identified as that kind opens it.
bool IdentifyEntryFile(const ResourceEntry& entry, FileIdentity* identity);

// Why a file written at `path`, called `output` in the line ("the package
// out.pkg"), would replace the script at `scriptPath` or a file `entries`
// name, or become one of those files that is not there yet: the diagnostic
// line, empty when it would not.
std::string OverwrittenInput(const std::string& output, const std::string& path,
                             const std::string& scriptPath,
                             const std::vector<ResourceEntry>& entries);

// Whether an entry whose header goes at `headerOffset` ends below 2 GiB, the
// limit of the package's signed and unsigned 32-bit offsets.
bool FitsInPackage(uint64_t headerOffset, uint64_t headerSize, uint64_t dataSize);
// The data size of an image entry of `width` x `height` pixels at `headerOffset`,
// counted without wrapping; false when the entry would not fit the package.
bool ImageDataSize(uint32_t headerOffset, uint32_t width, uint32_t height,
                   const package::PixelFormat& format, uint32_t* dataSize);
