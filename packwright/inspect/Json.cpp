/*
 * Turns text and paths into quoted JSON strings that are valid UTF-8 whatever bytes come in.
 * JsonPath passes its text to JsonString, which steps through it by the lengths that Utf8Length
 * finds.
 */
#include "Json.h"

namespace inspect {

// Length in bytes of the UTF-8 character at `at`, or 0 if the bytes there do not form one. `at`
// must lie inside text.
size_t Utf8Length(const std::string& text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // range of the byte after the lead
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  // Must come before the reads below, which would run past the end of a cut-off character.
  if (text.size() - at < length) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  }
  return length;
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (size_t at = 0; at < text.size();) {
    const char ch = text[at];
    const auto c = static_cast<unsigned char>(ch);
    const size_t length = Utf8Length(text, at);
    if (length == 0) {
      out += "\\ufffd";
      // Skips one byte only, so a valid character right after a bad byte is kept.
      ++at;
      continue;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      constexpr char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out.append(text, at, length);
    }
    at += length;
  }
  return out + "\"";
}

// Windows names in UTF-8 too, not in the local code page.
std::string JsonPath(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return JsonString(std::string(text.begin(), text.end()));
}

}  // namespace inspect
