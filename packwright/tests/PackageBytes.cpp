/*
 * Builds package bytes in memory from single words up. U32 writes a word, the header functions
 * join words into a fixed layout, and BuildPackage strings headers and data together, working out
 * the offsets as it goes. The header functions write the offsets they are given unchecked, so a
 * test can state its own. Poke32 changes one word of finished bytes.
 */
#include "PackageBytes.h"

#include <stdexcept>

using namespace std::string_literals;

std::string U32(uint32_t value) {
  std::string bytes(4, '\0');
  // The cast keeps the low 8 bits of each shift, so 0x11223344 gives 44 33 22 11.
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
  return bytes;
}

// The magic "MRF" in UTF-16LE, the constant 1, 20 reserved bytes, the first
// entry at 36.
const std::string kPackageHeader = "M\0R\0F\0\0\0"s + U32(1) + std::string(20, '\0') + U32(36);

std::string RawHeader(uint32_t entryType, uint32_t id, uint32_t dataOffset, uint32_t dataSize,
                      uint32_t nextOffset) {
  // The first word is the header's own size: 4 + 4 + 16 + 4 * 4 = 40.
  return U32(40) + U32(entryType) + std::string(16, '\0') + U32(id) + U32(dataOffset) +
         U32(dataSize) + U32(nextOffset);
}

std::string Bin(uint32_t id, uint32_t dataOffset, uint32_t size, uint32_t next) {
  return RawHeader(kBinaryType, id, dataOffset, size, next);
}

std::string Wav(uint32_t id, uint32_t dataOffset, uint32_t size, uint32_t next) {
  return RawHeader(kSoundType, id, dataOffset, size, next);
}

std::string ImageHeader(uint32_t id, uint32_t dataOffset, uint32_t dataSize, uint32_t next,
                        uint32_t width, uint32_t height, uint32_t bitsPerPixel) {
  // The same fields as RawHeader, then three more words, hence 52.
  return U32(52) + U32(kImageType) + std::string(16, '\0') + U32(id) + U32(dataOffset) +
         U32(dataSize) + U32(next) + U32(width) + U32(height) + U32(bitsPerPixel);
}

// Leaves `image` false, so BuildPackage gives the entry a 40-byte header even when entryType is
// kImageType.
TestEntry RawEntry(uint32_t entryType, uint32_t id, std::vector<uint8_t> data) {
  TestEntry entry;
  entry.entryType = entryType;
  entry.id = id;
  entry.data = std::move(data);
  return entry;
}

TestEntry ImageEntry(uint32_t id, uint32_t width, uint32_t height, uint32_t bitsPerPixel,
                     std::vector<uint8_t> data) {
  TestEntry entry;
  entry.image = true;
  entry.entryType = kImageType;
  entry.id = id;
  entry.width = width;
  entry.height = height;
  entry.bitsPerPixel = bitsPerPixel;
  entry.data = std::move(data);
  return entry;
}

BuiltPackage BuildPackage(const std::vector<TestEntry>& entries, uint32_t firstEntry) {
  std::string bytes = kPackageHeader.substr(0, 32) + U32(firstEntry);
  // A firstEntry above 36 leaves a zero gap before the first entry; below 36 this would cut the
  // package header short.
  bytes.resize(firstEntry, '\0');
  BuiltPackage built;
  for (size_t i = 0; i < entries.size(); ++i) {
    const TestEntry& e = entries[i];
    const uint32_t offset = static_cast<uint32_t>(bytes.size());
    const uint32_t dataOffset = offset + (e.image ? 52 : 40);
    const uint32_t dataSize = static_cast<uint32_t>(e.data.size());
    // The end of the data before padding: 18 bytes at 88 give 106, though the next header starts
    // at 108. The last entry has 0.
    const uint32_t next = i + 1 == entries.size() ? 0 : dataOffset + dataSize;
    built.offsets.push_back(offset);
    bytes += e.image
                 ? ImageHeader(e.id, dataOffset, dataSize, next, e.width, e.height, e.bitsPerPixel)
                 : RawHeader(e.entryType, e.id, dataOffset, dataSize, next);
    bytes.append(e.data.begin(), e.data.end());
    // The next entry starts at a multiple of 4.
    if (i + 1 < entries.size()) bytes.resize((bytes.size() + 3) & ~size_t{3}, '\0');
  }
  built.bytes.assign(bytes.begin(), bytes.end());
  return built;
}

void Poke32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
  // Checked before the first write, so a throw leaves the bytes as they were.
  if (offset + 4 > bytes.size()) throw std::out_of_range("Poke32 past the end");
  const std::string word = U32(value);
  for (size_t i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(word[i]);
}
