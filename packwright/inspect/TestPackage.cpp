/*
 * Builds packages in memory for the tests and moves byte arrays to and from disk. RawEntry and
 * ImageEntry set the header size and the fields that describe the content; BuildPackage then
 * computes data sizes and offsets and appends header and data in turn. The offsets it returns tell
 * where each header lies, so that Poke32 can overwrite a chosen word afterwards.
 */
#include "TestPackage.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace inspect::test {

namespace fs = std::filesystem;

TestEntry RawEntry(uint32_t entryType, uint32_t id, Bytes data) {
  TestEntry entry;
  entry.header.HeaderSize = package::kRawHeaderSize;
  entry.header.EntryType = entryType;
  entry.header.ResourceId = id;
  entry.data = std::move(data);
  return entry;
}

// The data is not compared with the dimensions, so a test can make an image that contradicts its
// header.
TestEntry ImageEntry(uint32_t id, uint32_t width, uint32_t height, uint32_t bitsPerPixel,
                     Bytes data) {
  TestEntry entry;
  entry.header.HeaderSize = package::kImageHeaderSize;
  entry.header.EntryType = package::kEntryImage;
  entry.header.ResourceId = id;
  entry.header.Width = width;
  entry.header.Height = height;
  entry.header.BitsPerPixel = bitsPerPixel;
  entry.data = std::move(data);
  return entry;
}

BuiltPackage BuildPackage(const std::vector<TestEntry>& entries, uint32_t firstEntry) {
  BuiltPackage built;
  package::PackageHeader header;
  header.FirstEntryOffset = firstEntry;
  const auto head = package::EncodePackageHeader(header);
  built.bytes.assign(head.begin(), head.end());
  // Zeros fill the gap up to the first entry. firstEntry must not be below the size of the encoded
  // header, or this cuts it short.
  built.bytes.resize(firstEntry, 0);
  uint32_t offset = firstEntry;
  for (size_t i = 0; i < entries.size(); ++i) {
    package::EntryHeader h = entries[i].header;
    h.DataOffset = offset + h.HeaderSize;
    h.DataSize = static_cast<uint32_t>(entries[i].data.size());
    // Zero marks the last entry. Otherwise this is the end of the data before padding: 10 bytes at
    // 100 give 110, while the next header starts at 112.
    h.NextOffset = i + 1 == entries.size() ? 0 : h.DataOffset + h.DataSize;
    built.offsets.push_back(offset);
    uint8_t bytes[package::kImageHeaderSize];
    const size_t size = package::EncodeEntryHeader(h, bytes);
    built.bytes.insert(built.bytes.end(), bytes, bytes + size);
    built.bytes.insert(built.bytes.end(), entries[i].data.begin(), entries[i].data.end());
    if (i + 1 < entries.size()) {
      built.bytes.resize(package::AlignUp4(built.bytes.size()), 0);
    }
    offset = static_cast<uint32_t>(built.bytes.size());
  }
  return built;
}

void Poke32(Bytes& bytes, size_t offset, uint32_t value) {
  bytes.at(offset + 3);  // throws when the word does not fit
  package::PutU32(&bytes[offset], value);
}

void WriteFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A file that cannot be opened gives an empty array, as an empty file does; LoadPng returns early
// on either.
Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace inspect::test
