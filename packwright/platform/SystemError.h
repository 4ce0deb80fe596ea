// The system's own text for a failure. One implementation per platform:
// SystemError-posix.cpp (errno) and SystemError-win32.cpp (GetLastError).
#pragma once

#include <string>

// The text of the system's error `code` (an errno value on POSIX, a Windows
// error code on Windows), as one line: no line end, no closing full stop.
std::string SystemErrorText(unsigned long code);

// The text of the last failed system call of this thread.
std::string LastSystemErrorText();
