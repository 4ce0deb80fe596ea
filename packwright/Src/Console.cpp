#include "Console.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "StandardOutput.h"
#include "Text.h"

namespace {

StandardOutputBuffer& Report() {
  static StandardOutputBuffer report;
  return report;
}

bool reportLost = false;

// Once standard output has failed, its reader is gone or its disk is full:
// that is said once, the rest of the report is dropped, the build goes on.
void CheckReport() {
  if (reportLost || !Report().Failed()) return;
  reportLost = true;
  ReportProblem("standard output: " + Report().Error() +
                "; the report stops here, the build goes on");
}

void Put(std::string_view text) {
  Report().sputn(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace

void PrintFormatted(const char* format, ...) {
  if (reportLost) return;
  va_list arguments;
  va_start(arguments, format);
  va_list again;
  va_copy(again, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, arguments);
  va_end(arguments);
  if (length > 0) {
    std::string text(static_cast<size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, again);
    text.pop_back();
    Put(text);
  }
  va_end(again);
  // Out at once, as stream lines are, so that nothing waits in the buffer.
  Report().pubsync();
  CheckReport();
}

void WriteNarrowLine(std::string_view text) {
  if (reportLost) return;
  Put(text);
  Put("\n");
  Report().pubsync();
  CheckReport();
}

void WriteWideLine(std::u16string_view text) { WriteNarrowLine(NativeText(text)); }

void FinishReport() {
  if (reportLost) return;
  Report().pubsync();
  CheckReport();
}

void ReportProblem(std::string_view text) {
  // Whatever the report printed so far stands before the reason.
  if (!reportLost) Report().pubsync();
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}
