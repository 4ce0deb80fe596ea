// The resource package file format: its records, the kinds of entry and the
// pixel formats of image entries. The builder, packinspect, the benchmark and
// the fuzz targets take these facts from here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace package {

// Every integer field is an unsigned 32-bit little-endian value.
constexpr uint32_t kPackageHeaderSize = 36;
constexpr uint32_t kRawHeaderSize = 40;
constexpr uint32_t kImageHeaderSize = 52;
constexpr uint32_t kFirstEntryOffset = kPackageHeaderSize;

// A kind of entry: the EntryType number that marks it and the size of its
// header.
struct EntryKind {
  uint32_t entryType;
  uint32_t headerSize;
  const char* name;
};

inline constexpr EntryKind kImage = {1, kImageHeaderSize, "image"};
inline constexpr EntryKind kBinary = {2, kRawHeaderSize, "binary"};
inline constexpr EntryKind kSound = {3, kRawHeaderSize, "sound"};
inline constexpr const EntryKind* kEntryKinds[] = {&kImage, &kBinary, &kSound};

// The kind an EntryType number marks; nullptr for any other number.
constexpr const EntryKind* FindEntryKind(uint32_t entryType) {
  for (const EntryKind* kind : kEntryKinds) {
    if (kind->entryType == entryType) return kind;
  }
  return nullptr;
}

// How an image entry stores its pixels; PixelRules.h packs and unpacks them.
struct PixelFormat {
  uint32_t bitsPerPixel;
  uint32_t bytesPerPixel;
  const char* name;
};

inline constexpr PixelFormat kRgb565 = {16, 2, "RGB565"};
inline constexpr PixelFormat kArgb8888 = {32, 4, "ARGB8888"};
inline constexpr const PixelFormat* kPixelFormats[] = {&kRgb565, &kArgb8888};

// The format a BitsPerPixel value names; nullptr for any other value.
constexpr const PixelFormat* FindPixelFormat(uint32_t bitsPerPixel) {
  for (const PixelFormat* format : kPixelFormats) {
    if (format->bitsPerPixel == bitsPerPixel) return format;
  }
  return nullptr;
}

// Entries start at multiples of 4.
constexpr uint32_t kEntryAlignment = 4;

constexpr uint64_t AlignUp4(uint64_t offset) {
  return (offset + kEntryAlignment - 1) & ~uint64_t{kEntryAlignment - 1};
}

struct PackageHeader {
  // "MRF" as UTF-16LE code units and one zero unit.
  static constexpr std::array<uint8_t, 8> kMagic = {0x4D, 0, 0x52, 0, 0x46, 0, 0, 0};
  static constexpr uint32_t kConstant = 1;
  uint32_t FirstEntryOffset = kFirstEntryOffset;
};

struct EntryHeader {
  uint32_t HeaderSize = 0;
  uint32_t EntryType = 0;
  // 16 reserved bytes follow EntryType; they are always zero.
  uint32_t ResourceId = 0;
  uint32_t DataOffset = 0;
  uint32_t DataSize = 0;
  uint32_t NextOffset = 0;
  // Image entries only (HeaderSize kImageHeaderSize).
  uint32_t Width = 0;
  uint32_t Height = 0;
  uint32_t BitsPerPixel = 0;
};

// Where each field starts inside its record, in bytes from the record's
// start; not the values the fields hold.
namespace offsetOf {
// The package header: the magic, the constant, 20 reserved bytes.
constexpr size_t kMagic = 0;
constexpr size_t kConstant = 8;
constexpr size_t kPackageReserved = 12;
constexpr size_t kFirstEntryOffset = 32;
// Entry headers.
constexpr size_t kHeaderSize = 0;
constexpr size_t kEntryType = 4;
constexpr size_t kReserved = 8;
constexpr size_t kResourceId = 24;
constexpr size_t kDataOffset = 28;
constexpr size_t kDataSize = 32;
constexpr size_t kNextOffset = 36;
constexpr size_t kWidth = 40;
constexpr size_t kHeight = 44;
constexpr size_t kBitsPerPixel = 48;
}  // namespace offsetOf

// Each record ends with its last field.
static_assert(PackageHeader::kMagic.size() == offsetOf::kConstant - offsetOf::kMagic);
static_assert(kPackageHeaderSize == offsetOf::kFirstEntryOffset + 4);
static_assert(kRawHeaderSize == offsetOf::kNextOffset + 4);
static_assert(kImageHeaderSize == offsetOf::kBitsPerPixel + 4);

inline void PutU32(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
  at[2] = static_cast<uint8_t>(value >> 16);
  at[3] = static_cast<uint8_t>(value >> 24);
}

inline uint32_t GetU32(const uint8_t* at) {
  return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
}

inline std::array<uint8_t, kPackageHeaderSize> EncodePackageHeader(
    const PackageHeader& header = {}) {
  std::array<uint8_t, kPackageHeaderSize> bytes{};
  for (size_t i = 0; i < PackageHeader::kMagic.size(); ++i) {
    bytes[offsetOf::kMagic + i] = PackageHeader::kMagic[i];
  }
  PutU32(&bytes[offsetOf::kConstant], PackageHeader::kConstant);
  PutU32(&bytes[offsetOf::kFirstEntryOffset], header.FirstEntryOffset);
  return bytes;
}

// Writes the header's HeaderSize bytes (raw or image header) into `out`, which holds at
// least kImageHeaderSize bytes. Returns the number of bytes written.
inline size_t EncodeEntryHeader(const EntryHeader& header, uint8_t* out) {
  const size_t size = header.HeaderSize == kImageHeaderSize ? kImageHeaderSize : kRawHeaderSize;
  for (size_t i = 0; i < size; ++i) out[i] = 0;
  PutU32(out + offsetOf::kHeaderSize, header.HeaderSize);
  PutU32(out + offsetOf::kEntryType, header.EntryType);
  PutU32(out + offsetOf::kResourceId, header.ResourceId);
  PutU32(out + offsetOf::kDataOffset, header.DataOffset);
  PutU32(out + offsetOf::kDataSize, header.DataSize);
  PutU32(out + offsetOf::kNextOffset, header.NextOffset);
  if (size == kImageHeaderSize) {
    PutU32(out + offsetOf::kWidth, header.Width);
    PutU32(out + offsetOf::kHeight, header.Height);
    PutU32(out + offsetOf::kBitsPerPixel, header.BitsPerPixel);
  }
  return size;
}

// Reads the fields of an entry header from `in`, which holds `available` bytes.
// The image fields are read only when HeaderSize is that of an image header and
// the bytes are there.
// Returns false when fewer than kRawHeaderSize bytes are available.
inline bool DecodeEntryHeader(const uint8_t* in, size_t available, EntryHeader* header) {
  if (available < kRawHeaderSize) return false;
  *header = EntryHeader{};
  header->HeaderSize = GetU32(in + offsetOf::kHeaderSize);
  header->EntryType = GetU32(in + offsetOf::kEntryType);
  header->ResourceId = GetU32(in + offsetOf::kResourceId);
  header->DataOffset = GetU32(in + offsetOf::kDataOffset);
  header->DataSize = GetU32(in + offsetOf::kDataSize);
  header->NextOffset = GetU32(in + offsetOf::kNextOffset);
  if (header->HeaderSize == kImageHeaderSize && available >= kImageHeaderSize) {
    header->Width = GetU32(in + offsetOf::kWidth);
    header->Height = GetU32(in + offsetOf::kHeight);
    header->BitsPerPixel = GetU32(in + offsetOf::kBitsPerPixel);
  }
  return true;
}

}  // namespace package
