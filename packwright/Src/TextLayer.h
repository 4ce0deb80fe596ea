// Text conversions of the builder. One implementation per platform, chosen by
// the build: TextLayer-posix.cpp (iconv) and TextLayer-win32.cpp.
#pragma once

#include <string>
#include <string_view>

// Code page 936 to UTF-16 code units. Bytes that are not valid become a
// default character and the conversion goes on: U+FFFD through iconv, the
// code page's own default ("?") through the Windows conversion.
std::u16string DecodeCodePage936(std::string_view bytes);
// UTF-16 code units to code page 936; characters it cannot hold become "?".
std::string EncodeCodePage936(std::u16string_view text);

// The platform's narrow form of wide text, for opening files and for the
// console: UTF-8 on POSIX, code page 936 on Windows.
std::string NativeText(std::u16string_view text);

// Makes the C runtime's own multibyte conversions use code page 936, as the
// imaging start-up requires: LC_CTYPE "chs" on Windows; nothing on POSIX,
// where names go through this layer.
void UseCodePage936Locale();
