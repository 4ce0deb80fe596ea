#include "Console.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "TextLayer.h"

namespace {

bool reportLost = false;

// Once standard output has failed, its reader is gone or its disk is full:
// that is said once, the rest of the report is dropped, the build goes on.
void CheckReport() {
  if (reportLost || !std::ferror(stdout)) return;
  const int error = errno;
  reportLost = true;
  ReportProblem(std::string("standard output: ") + std::strerror(error) +
                "; the report stops here, the build goes on");
}

}  // namespace

void PrintFormatted(const char* format, ...) {
  if (reportLost) return;
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stdout, format, arguments);
  va_end(arguments);
  CheckReport();
}

void WriteNarrowLine(std::string_view text) {
  if (reportLost) return;
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  CheckReport();
}

void WriteWideLine(std::u16string_view text) { WriteNarrowLine(NativeText(text)); }

void FinishReport() {
  if (reportLost) return;
  std::fflush(stdout);
  CheckReport();
}

void ReportProblem(std::string_view text) {
  // Whatever the report printed so far stands before the reason.
  if (!reportLost) std::fflush(stdout);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}
