// The image writers the builder carries, and the look-up of the BMP writer.
#include <cstring>

#include "Imaging.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

namespace {

constexpr int kRgba = 4;
constexpr int kJpegQuality = 90;

// Receives the encoded file from stb_image_write, which may call it many times with a piece each;
// so it adds to the end, and the writers empty the vector before they start.
void Append(void* context, void* data, int size) {
  auto* out = static_cast<std::vector<uint8_t>*>(context);
  const auto* bytes = static_cast<const uint8_t*>(data);
  out->insert(out->end(), bytes, bytes + size);
}

// Width times height times 4 must stay within INT32_MAX, so that the casts to int and the row
// stride below cannot overflow. Dividing keeps the test itself from overflowing, and the zero
// checks come first because height is a divisor. At height 1000 the widest image is 536870911 /
// 1000 = 536870 pixels.
bool Fits(uint32_t width, uint32_t height) {
  return width > 0 && height > 0 && width <= INT32_MAX / kRgba / height;
}

bool WriteBmp(uint32_t width, uint32_t height, const uint8_t* rgba, std::vector<uint8_t>* out) {
  out->clear();
  return Fits(width, height) && stbi_write_bmp_to_func(Append, out, static_cast<int>(width),
                                                       static_cast<int>(height), kRgba, rgba) != 0;
}

bool WritePng(uint32_t width, uint32_t height, const uint8_t* rgba, std::vector<uint8_t>* out) {
  out->clear();
  return Fits(width, height) &&
         stbi_write_png_to_func(Append, out, static_cast<int>(width), static_cast<int>(height),
                                kRgba, rgba, static_cast<int>(width) * kRgba) != 0;
}

// JPEG has no alpha channel, so the alpha bytes of the input are left out.
bool WriteJpeg(uint32_t width, uint32_t height, const uint8_t* rgba, std::vector<uint8_t>* out) {
  out->clear();
  return Fits(width, height) &&
         stbi_write_jpg_to_func(Append, out, static_cast<int>(width), static_cast<int>(height),
                                kRgba, rgba, kJpegQuality) != 0;
}

bool WriteTga(uint32_t width, uint32_t height, const uint8_t* rgba, std::vector<uint8_t>* out) {
  out->clear();
  return Fits(width, height) && stbi_write_tga_to_func(Append, out, static_cast<int>(width),
                                                       static_cast<int>(height), kRgba, rgba) != 0;
}

// Identifiers of our own: only their presence matters.
constexpr ClassId WriterId(uint8_t n) {
  return {'P', 'a', 'c', 'k', 'w', 'r', 'i', 'g', 'h', 't', 'W', 'r', 'i', 't', 'e', n};
}

}  // namespace

// Built once, at the first call; each record pairs its identifier and MIME type with the function
// that writes that format.
std::vector<ImageCodecInfo>& ImageEncoders() {
  static std::vector<ImageCodecInfo> encoders = {
      {WriterId(1), u"image/bmp", WriteBmp},
      {WriterId(2), u"image/png", WritePng},
      {WriterId(3), u"image/jpeg", WriteJpeg},
      {WriterId(4), u"image/x-tga", WriteTga},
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
