// The image operations of the builder: start-up, the size of an image file,
// and its conversion into the pixel arrays an image entry stores.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ImageDecoder.h"

// Starts the imaging layer. Always 1.
int InitImaging();

// The size of the decoded image in pixels; 0 when the file is missing or its
// pixels do not decode.
uint32_t GetImageFileWidth(const std::u16string& fileName);
uint32_t GetImageFileHeight(const std::u16string& fileName);

// Fill `destination` with the image's pixels, top row first, rows back to
// back: RGB565 as little-endian 16-bit words, ARGB8888 as the bytes blue,
// green, red, alpha. Both measure the image themselves and return
// W * H * 2 (or * 4); nothing is written when the file does not decode
// (result 0) or when `destination` cannot hold the whole image.
uint32_t ConvertToRgb565(const std::u16string& fileName, std::span<uint8_t> destination);
uint32_t ConvertToArgb8888(const std::u16string& fileName, std::span<uint8_t> destination);

// One read and one decode of an image file, from which an entry takes its
// size, its pixels and its report lines.
struct ImageRead {
  DecodedImage image;        // 0 x 0 without pixels when the file gave none
  std::string problem;       // why it gave none; empty when it decoded
  bool outOfMemory = false;  // the decoder lacked memory: not the file's fault
};
ImageRead ReadImageFile(const std::u16string& fileName);
// The same for a file already in memory.
ImageRead ReadImageBytes(std::span<const uint8_t> bytes);

// One read and one decode of an image file for an entry of `format`. When a
// fast path takes the file, `pixels` holds the entry's pixels and `read` only
// the image's size; otherwise `read` is what ReadImageFile gives, to convert.
// `fits` says whether the entry may hold a pixel block of so many bytes.
struct ImageEntryRead {
  ImageRead read;
  EntryPixels pixels;
};
ImageEntryRead ReadImageEntry(const std::u16string& fileName, const package::PixelFormat& format,
                              const EntryFits& fits);

// The two conversions of an image already decoded, with the results and the
// message of the ones above.
uint32_t ConvertToRgb565(const DecodedImage& image, std::span<uint8_t> destination);
uint32_t ConvertToArgb8888(const DecodedImage& image, std::span<uint8_t> destination);
// The same conversions, true when they wrote the whole image.
bool FillRgb565(const DecodedImage& image, std::span<uint8_t> destination);
bool FillArgb8888(const DecodedImage& image, std::span<uint8_t> destination);

// What ConvertToArgb8888 prints when the builder has no BMP encoder.
inline constexpr char kNoBmpEncoderText[] = "error\n!";
