#include "Console.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "TextLayer.h"

void PrintFormatted(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stdout, format, arguments);
  va_end(arguments);
}

void WriteNarrowLine(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void WriteWideLine(std::u16string_view text) { WriteNarrowLine(NativeText(text)); }

void ReportProblem(std::string_view text) {
  // Whatever the report printed so far stands before the reason.
  std::fflush(stdout);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}
