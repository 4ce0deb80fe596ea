#include <windows.h>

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

bool WriteAll(HANDLE handle, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD wanted = bytes.size() > MAXDWORD ? MAXDWORD : static_cast<DWORD>(bytes.size());
    DWORD put = 0;
    if (!WriteFile(handle, bytes.data(), wanted, &put, nullptr) || put == 0) return false;
    bytes.remove_prefix(put);
  }
  return true;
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

bool ReplaceFileWhole(const std::string& path, std::string_view bytes, std::string* error) {
  const std::string partial = path + "." + std::to_string(GetCurrentProcessId()) + ".part";
  const HANDLE handle = CreateFileA(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    *error = "cannot create " + partial + ": " + LastErrorText();
    return false;
  }
  const bool written = WriteAll(handle, bytes);
  if (!written) *error = "cannot write " + partial + ": " + LastErrorText();
  const bool closed = CloseHandle(handle) != 0;
  if (written && !closed) *error = "cannot write " + partial + ": " + LastErrorText();
  if (written && closed &&
      MoveFileExA(partial.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) != 0) {
    return true;
  }
  if (written && closed)
    *error = "cannot rename " + partial + " to " + path + ": " + LastErrorText();
  DeleteFileA(partial.c_str());
  return false;
}

}  // namespace inspect
