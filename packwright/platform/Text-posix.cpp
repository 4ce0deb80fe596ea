// Code page 936 through glibc's iconv. "CP936" rather than "GBK": only the
// former maps byte 0x80 to the euro sign, as the Windows code page does.
#include "Text.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <vector>

namespace {

constexpr const char* kCodePage936 = "CP936";
constexpr const char* kUtf16 = "UTF-16LE";

// One conversion descriptor, closed on every way out.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  ~Converter() {
    if (Usable()) iconv_close(cd_);
  }
  bool Usable() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts as much of [*in, *in + *inLeft) as it can, appending to `out`.
  // Returns 0 when all input was taken, otherwise the errno that stopped it
  // (EILSEQ or EINVAL) with *in at the offending bytes.
  int Convert(const char** in, size_t* inLeft, std::vector<char>* out) {
    char chunk[256];
    while (*inLeft > 0) {
      char* outPtr = chunk;
      size_t outLeft = sizeof chunk;
      char* inPtr = const_cast<char*>(*in);
      const size_t result = iconv(cd_, &inPtr, inLeft, &outPtr, &outLeft);
      const int error = result == static_cast<size_t>(-1) ? errno : 0;
      *in = inPtr;
      out->insert(out->end(), chunk, outPtr);
      if (error != 0 && error != E2BIG) return error;
    }
    return 0;
  }

 private:
  iconv_t cd_;
};

void AppendUnit(std::vector<char>* utf16, char16_t unit) {
  utf16->push_back(static_cast<char>(unit & 0xFF));
  utf16->push_back(static_cast<char>(unit >> 8));
}

}  // namespace

std::u16string DecodeCodePage936(std::string_view bytes) {
  bytes = bytes.substr(0, bytes.find('\0'));
  std::vector<char> utf16;
  Converter converter(kUtf16, kCodePage936);
  if (!converter.Usable()) {
    for (size_t i = 0; i < bytes.size(); ++i) AppendUnit(&utf16, kReplacementCharacter);
  } else {
    const char* in = bytes.data();
    size_t inLeft = bytes.size();
    while (converter.Convert(&in, &inLeft, &utf16) != 0) {
      // Replace the one byte that does not start a valid character and go on,
      // so that a following ASCII byte survives.
      AppendUnit(&utf16, kReplacementCharacter);
      ++in;
      --inLeft;
    }
  }
  std::u16string text;
  text.reserve(utf16.size() / 2);
  for (size_t i = 0; i + 1 < utf16.size(); i += 2) {
    text.push_back(static_cast<char16_t>(static_cast<uint8_t>(utf16[i]) |
                                         static_cast<uint8_t>(utf16[i + 1]) << 8));
  }
  return text;
}

std::string EncodeCodePage936(std::u16string_view text) {
  text = text.substr(0, text.find(u'\0'));
  std::vector<char> utf16;
  utf16.reserve(text.size() * 2);
  for (char16_t unit : text) AppendUnit(&utf16, unit);

  std::vector<char> bytes;
  Converter converter(kCodePage936, kUtf16);
  if (!converter.Usable()) return std::string(text.size(), '?');
  const char* in = utf16.data();
  size_t inLeft = utf16.size();
  while (converter.Convert(&in, &inLeft, &bytes) != 0) {
    // Skip the whole character that has no GBK form: two units for a
    // surrogate pair, one otherwise (a lone surrogate included).
    const size_t at = (in - utf16.data()) / 2;
    size_t units = 1;
    if (at + 1 < text.size() && IsHighSurrogate(text[at]) && IsLowSurrogate(text[at + 1])) {
      units = 2;
    }
    bytes.push_back('?');
    in += units * 2;
    inLeft -= units * 2;
  }
  return std::string(bytes.begin(), bytes.end());
}

std::string NativeText(std::u16string_view text) { return EncodeUtf8(text); }

// File names and the console are UTF-8 here and go through NativeText.
void UseCodePage936Locale() {}
