// The system's error texts from the C library.
#include "SystemError.h"

#include <cerrno>
#include <cstring>

std::string SystemErrorText(unsigned long code) { return std::strerror(static_cast<int>(code)); }

std::string LastSystemErrorText() { return std::strerror(errno); }
