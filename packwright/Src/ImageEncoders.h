// The list of image encoders the builder reports as installed, and the
// look-up of the BMP encoder in it. Only the records' identifiers and MIME
// types matter; the builder encodes no image.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

using ClassId = std::array<uint8_t, 16>;

struct ImageCodecInfo {
  ClassId Clsid{};
  std::u16string MimeType;
};

// The encoders in lookup order. Tests may change the list.
std::vector<ImageCodecInfo>& ImageEncoders();

// Index in ImageEncoders() of the first encoder whose MimeType is exactly
// "image/bmp", with its identifier copied to `clsid`; -1 when there is none.
int FindBmpEncoder(ClassId* clsid);
