#include <windows.h>

#include <string>
#include <vector>

#include "DepsLayer.h"

namespace inspect {

namespace {

std::string LastErrorText() {
  const DWORD code = GetLastError();
  char* text = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = "error " + std::to_string(code);
  if (length != 0 && text != nullptr) {
    message.assign(text, length);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
      message.pop_back();
    }
  }
  if (text != nullptr) LocalFree(text);
  return message;
}

}  // namespace

// The system's own resolution: a name relative to the current folder, the
// current drive or a drive's current folder, with "." and ".." taken out as
// CreateFile takes them out.
bool FullFileName(const std::string& name, std::string* full, std::string* error) {
  const DWORD size = GetFullPathNameA(name.c_str(), 0, nullptr, nullptr);
  if (size == 0) {
    *error = "cannot make a full path of " + name + ": " + LastErrorText();
    return false;
  }
  std::vector<char> buffer(size);
  const DWORD made = GetFullPathNameA(name.c_str(), size, buffer.data(), nullptr);
  if (made == 0 || made >= size) {
    *error = "cannot make a full path of " + name + ": " + LastErrorText();
    return false;
  }
  full->assign(buffer.data(), made);
  return true;
}

}  // namespace inspect
