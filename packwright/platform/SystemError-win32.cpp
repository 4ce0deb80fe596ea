// The system's error texts from FormatMessage.
#include "SystemError.h"

#include <windows.h>

std::string SystemErrorText(unsigned long code) {
  char* text = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message;
  if (length != 0 && text != nullptr) {
    message.assign(text, length);
    // The system's texts end in a full stop and a line end; ours go inside lines.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == '.' || message.back() == ' ')) {
      message.pop_back();
    }
  } else {
    message = "error " + std::to_string(code);
  }
  if (text != nullptr) LocalFree(text);
  return message;
}

std::string LastSystemErrorText() { return SystemErrorText(GetLastError()); }
