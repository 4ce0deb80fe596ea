// Text conversions: code page 936 through the platform (Text-posix.cpp with
// iconv, Text-win32.cpp with the Windows code-page functions), UTF-8 here in
// Text.cpp, the same on every platform.
#pragma once

#include <string>
#include <string_view>

// Code page 936 to UTF-16 code units, up to the first zero byte. Bytes that
// are not valid become a default character and the conversion goes on: U+FFFD
// through iconv, the code page's own default ("?") through the Windows
// conversion.
std::u16string DecodeCodePage936(std::string_view bytes);
// UTF-16 code units, up to the first zero, to code page 936; characters it
// cannot hold become "?".
std::string EncodeCodePage936(std::u16string_view text);

// UTF-8 to UTF-16, stopping at the first zero byte; each byte that starts no
// valid sequence becomes U+FFFD.
std::u16string DecodeUtf8(std::string_view bytes);
// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
std::string EncodeUtf8(std::u16string_view text);

// What stands for text that does not convert, where no other default is given.
inline constexpr char16_t kReplacementCharacter = 0xFFFD;

// The halves of a UTF-16 surrogate pair.
inline bool IsHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
inline bool IsLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The platform's narrow form of wide text, for opening files and for the
// console: UTF-8 on POSIX, code page 936 on Windows.
std::string NativeText(std::u16string_view text);

// Makes the C runtime's own multibyte conversions use code page 936, as the
// imaging start-up requires: LC_CTYPE "chs" on Windows; nothing on POSIX,
// where names go through this layer.
void UseCodePage936Locale();
