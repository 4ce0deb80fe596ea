/*
 * Keeps one process-wide list of encoder records, built at the first call, and searches it front
 * to back for the BMP record; a change made through the returned reference shows in the next
 * look-up.
 */
#include "ImageEncoders.h"

namespace {

// Identifiers of our own: only their presence matters.
constexpr ClassId EncoderId(uint8_t n) {
  return {'P', 'a', 'c', 'k', 'w', 'r', 'i', 'g', 'h', 't', 'W', 'r', 'i', 't', 'e', n};
}

}  // namespace

std::vector<ImageCodecInfo>& ImageEncoders() {
  static std::vector<ImageCodecInfo> encoders = {
      {EncoderId(1), u"image/bmp"},
      {EncoderId(2), u"image/png"},
      {EncoderId(3), u"image/jpeg"},
      {EncoderId(4), u"image/x-tga"},
  };
  return encoders;
}

int FindBmpEncoder(ClassId* clsid) {
  const std::vector<ImageCodecInfo>& encoders = ImageEncoders();
  for (size_t i = 0; i < encoders.size(); ++i) {
    if (encoders[i].MimeType == u"image/bmp") {
      *clsid = encoders[i].Clsid;
      return static_cast<int>(i);
    }
  }
  return -1;
}
