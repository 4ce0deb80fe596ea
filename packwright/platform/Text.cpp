// UTF-8, the same on every platform.
#include "Text.h"

#include <cstdint>

// Decodes one sequence per round and stops at the first zero byte. A malformed sequence becomes
// one replacement character and decoding goes on behind it.
std::u16string DecodeUtf8(std::string_view bytes) {
  bytes = bytes.substr(0, bytes.find('\0'));
  std::u16string wide;
  const auto* at = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = at + bytes.size();
  while (at < end) {
    const unsigned char lead = *at;
    size_t length = 0;
    char32_t code = 0;
    char32_t least = 0;  // the smallest value of this length: shorter forms are invalid
    if (lead < 0x80) {
      length = 1, code = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, code = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, code = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, code = lead & 0x07, least = 0x10000;
    }
    // Counting the lead byte at once means each round advances, even when `length` stayed 0 for an
    // invalid lead. The bytes E2 82 41 stop at `taken` 2: one replacement character, then "A" is
    // decoded by itself.
    size_t taken = 1;
    while (taken < length && at + taken < end && (at[taken] & 0xC0) == 0x80) {
      code = code << 6 | (at[taken] & 0x3F);
      ++taken;
    }
    // This turns away cut-off sequences, overlong forms (E0 80 80 gives 0, below 0x800),
    // surrogates (ED A0 80 gives 0xD800) and values above the Unicode range (F4 90 80 80 gives
    // 0x110000).
    const bool valid = length != 0 && taken == length && code >= least && code <= 0x10FFFF &&
                       !IsHighSurrogate(code) && !IsLowSurrogate(code);
    if (!valid) {
      wide.push_back(kReplacementCharacter);
    } else if (code >= 0x10000) {
      // For 0x1F600 the remainder is 0xF600, which splits into 0xD83D and 0xDE00.
      wide.push_back(static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10)));
      wide.push_back(static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
    } else {
      wide.push_back(static_cast<char16_t>(code));
    }
    at += taken;
  }
  return wide;
}

// Unlike DecodeUtf8 this does not stop at a zero; it is encoded as a zero byte.
std::string EncodeUtf8(std::u16string_view text) {
  std::string utf8;
  utf8.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t code = text[i];
    if (IsHighSurrogate(text[i]) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      // Joins the pair again: 0xD83D and 0xDE00 give 0x1F600. The low half is then skipped.
      code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (IsHighSurrogate(text[i]) || IsLowSurrogate(text[i])) {
      code = kReplacementCharacter;
    }
    if (code < 0x80) {
      utf8.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      utf8.push_back(static_cast<char>(0xC0 | code >> 6));
      utf8.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      // 0x20AC, for example, becomes E2 82 AC.
      utf8.push_back(static_cast<char>(0xE0 | code >> 12));
      utf8.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
      utf8.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      utf8.push_back(static_cast<char>(0xF0 | code >> 18));
      utf8.push_back(static_cast<char>(0x80 | (code >> 12 & 0x3F)));
      utf8.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
      utf8.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }
  return utf8;
}
