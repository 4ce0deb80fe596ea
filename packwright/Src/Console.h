// The console report. Every line goes through the one byte stream of standard
// output, in the order written, so formatted lines and stream lines never
// overtake each other. Wide text becomes the platform's narrow form here.
#pragma once

#include <string_view>

#if defined(__GNUC__)
#define PACKWRIGHT_PRINTF_LIKE __attribute__((format(printf, 1, 2)))
#else
#define PACKWRIGHT_PRINTF_LIKE
#endif

// Formatted printing: the text carries its own line end ("\r\n").
void PrintFormatted(const char* format, ...) PACKWRIGHT_PRINTF_LIKE;

// Stream lines: the text, one "\n", then a flush.
void WriteNarrowLine(std::string_view text);
void WriteWideLine(std::u16string_view text);

// Flushes what the report still holds; called once the build is done.
void FinishReport();

// A reason, as one line on standard error: why a run failed, or what surprised
// the build. When standard output cannot be written any more, that is said
// here once, and the report's later lines are dropped.
void ReportProblem(std::string_view text);
