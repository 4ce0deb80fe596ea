// Text conversions through the Windows code-page functions.
#include "Text.h"

#include <windows.h>

#include <clocale>
#include <vector>

namespace {

constexpr UINT kCodePage936 = 936;

// Both conversions stop at the first zero, as the C strings they stand for do.
std::string_view UpToZero(std::string_view bytes) { return bytes.substr(0, bytes.find('\0')); }

std::u16string_view UpToZero(std::u16string_view text) { return text.substr(0, text.find(u'\0')); }

}  // namespace

std::u16string DecodeCodePage936(std::string_view bytes) {
  bytes = UpToZero(bytes);
  // The system function fails on a length of 0, so empty text returns before it is called.
  if (bytes.empty()) return {};
  const int length = static_cast<int>(bytes.size());
  // The first call has no output buffer and only counts the units; the second fills a buffer of
  // that size. With flags of 0, invalid bytes do not make the call fail.
  const int units = MultiByteToWideChar(kCodePage936, 0, bytes.data(), length, nullptr, 0);
  if (units <= 0) return {};
  std::vector<wchar_t> wide(static_cast<size_t>(units));
  const int made = MultiByteToWideChar(kCodePage936, 0, bytes.data(), length, wide.data(), units);
  if (made <= 0) return {};
  // Each wchar_t is copied as one char16_t, both being UTF-16 units on Windows.
  return std::u16string(wide.begin(), wide.begin() + made);
}

std::string EncodeCodePage936(std::u16string_view text) {
  text = UpToZero(text);
  if (text.empty()) return {};
  // wchar_t is UTF-16 here, the same units as char16_t.
  const std::wstring wide(text.begin(), text.end());
  const int length = static_cast<int>(wide.size());
  // Counts the bytes first, as the decoder counts units. The null default character leaves the
  // system's own to stand in for what the code page lacks.
  const int size =
      WideCharToMultiByte(kCodePage936, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string narrow(static_cast<size_t>(size), '\0');
  const int made = WideCharToMultiByte(kCodePage936, 0, wide.data(), length, narrow.data(), size,
                                       nullptr, nullptr);
  if (made <= 0) return {};
  narrow.resize(static_cast<size_t>(made));
  return narrow;
}

std::string NativeText(std::u16string_view text) { return EncodeCodePage936(text); }

// Only character handling changes; number formats and the other locale categories stay as they
// were.
void UseCodePage936Locale() { std::setlocale(LC_CTYPE, "chs"); }
