// Files through the Win32 file API.
#include "FileLayer.h"

#include <windows.h>

#include "TextLayer.h"

namespace {

HANDLE AsHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

intptr_t FromHandle(HANDLE handle) { return reinterpret_cast<intptr_t>(handle); }

std::string LastErrorText() {
  const DWORD code = GetLastError();
  char* text = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message;
  if (length != 0 && text != nullptr) {
    message.assign(text, length);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
      message.pop_back();
    }
  } else {
    message = "error " + std::to_string(code);
  }
  if (text != nullptr) LocalFree(text);
  return message;
}

bool SeekFromStart(HANDLE handle, uint32_t offset) {
  // With the high word passed, the low word counts as unsigned: offsets past
  // 2 GiB are positions, not moves backwards.
  LONG high = 0;
  const DWORD low = SetFilePointer(handle, static_cast<LONG>(offset), &high, FILE_BEGIN);
  return !(low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR);
}

bool WriteAll(HANDLE handle, const void* data, uint32_t size) {
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
    DWORD written = 0;
    if (!WriteFile(handle, at, size, &written, nullptr) || written == 0) return false;
    at += written;
    size -= written;
  }
  return true;
}

bool ReadAll(HANDLE handle, void* data, uint32_t size) {
  char* at = static_cast<char*>(data);
  while (size > 0) {
    DWORD got = 0;
    if (!ReadFile(handle, at, size, &got, nullptr)) return false;
    if (got == 0) {
      SetLastError(ERROR_HANDLE_EOF);
      return false;
    }
    at += got;
    size -= got;
  }
  return true;
}

bool FileSize(HANDLE handle, uint64_t* size) {
  DWORD high = 0;
  const DWORD low = GetFileSize(handle, &high);
  if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return false;
  *size = uint64_t{high} << 32 | low;
  return true;
}

bool FileModified(HANDLE handle, int64_t* modified) {
  FILETIME written{};
  if (!GetFileTime(handle, nullptr, nullptr, &written)) return false;
  *modified = static_cast<int64_t>(uint64_t{written.dwHighDateTime} << 32 | written.dwLowDateTime);
  return true;
}

constexpr intptr_t kClosed = -1;
constexpr DWORD kShareReadWrite = FILE_SHARE_READ | FILE_SHARE_WRITE;

// An existing file for reading; a folder is refused, as CreateFile refuses
// it without backup semantics.
bool OpenExisting(const std::string& name, intptr_t* handle, std::string* error) {
  const HANDLE opened = CreateFileA(name.c_str(), GENERIC_READ, kShareReadWrite, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (opened == INVALID_HANDLE_VALUE) {
    *error = LastErrorText();
    return false;
  }
  *handle = FromHandle(opened);
  return true;
}

void CloseIfOpen(intptr_t* handle) {
  if (*handle != kClosed) CloseHandle(AsHandle(*handle));
  *handle = kClosed;
}

HANDLE OpenWide(const std::u16string& name) {
  // wchar_t is UTF-16 here; the name ends at its first zero unit.
  return CreateFileW(reinterpret_cast<const wchar_t*>(name.c_str()), GENERIC_READ,
                     kShareReadWrite, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool Stamp(HANDLE handle, FileStamp* stamp) {
  FileStamp found;
  if (!FileSize(handle, &found.size) || !FileModified(handle, &found.modified)) return false;
  *stamp = found;
  return true;
}

}  // namespace

PackageFile::~PackageFile() { CloseIfOpen(&handle_); }

bool PackageFile::Create(const std::string& path) {
  const HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShareReadWrite,
                                    nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error_ = LastErrorText();
    return false;
  }
  handle_ = FromHandle(handle);
  return true;
}

bool PackageFile::Seek(uint32_t offset) {
  if (SeekFromStart(AsHandle(handle_), offset)) return true;
  error_ = LastErrorText();
  return false;
}

bool PackageFile::Write(const void* data, uint32_t size) {
  if (WriteAll(AsHandle(handle_), data, size)) return true;
  error_ = LastErrorText();
  return false;
}

bool PackageFile::Close() {
  if (handle_ == kClosed) return true;
  const HANDLE handle = AsHandle(handle_);
  handle_ = kClosed;
  if (CloseHandle(handle)) return true;
  error_ = LastErrorText();
  return false;
}

ResourceFile::~ResourceFile() { Close(); }

bool ResourceFile::Open(const std::string& nativeName) {
  return OpenExisting(nativeName, &handle_, &error_);
}

bool ResourceFile::Size(uint64_t* size) {
  if (FileSize(AsHandle(handle_), size)) return true;
  error_ = LastErrorText();
  return false;
}

bool ResourceFile::Read(void* data, uint32_t size) {
  if (ReadAll(AsHandle(handle_), data, size)) return true;
  error_ = LastErrorText();
  return false;
}

void ResourceFile::Close() { CloseIfOpen(&handle_); }

// Windows itself separates folders with a backslash.
std::string ResourceFileName(const std::u16string& fileName) { return NativeText(fileName); }

ScriptFile::~ScriptFile() { Close(); }

bool ScriptFile::Open(const std::string& path) { return OpenExisting(path, &handle_, &error_); }

int64_t ScriptFile::Read(void* data, size_t capacity) {
  const DWORD wanted = capacity > MAXDWORD ? MAXDWORD : static_cast<DWORD>(capacity);
  DWORD got = 0;
  if (!ReadFile(AsHandle(handle_), data, wanted, &got, nullptr)) {
    error_ = LastErrorText();
    return -1;
  }
  return got;
}

void ScriptFile::Close() { CloseIfOpen(&handle_); }

bool StatWideFile(const std::u16string& name, FileStamp* stamp) {
  const HANDLE handle = OpenWide(name);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool ok = Stamp(handle, stamp);
  CloseHandle(handle);
  return ok;
}

bool ReadWideFile(const std::u16string& name, std::vector<uint8_t>* bytes, FileStamp* stamp) {
  const HANDLE handle = OpenWide(name);
  if (handle == INVALID_HANDLE_VALUE) return false;
  FileStamp found;
  bool ok = Stamp(handle, &found) && found.size <= UINT32_MAX;
  if (ok) {
    bytes->resize(static_cast<size_t>(found.size));
    ok = ReadAll(handle, bytes->data(), static_cast<uint32_t>(found.size));
  }
  CloseHandle(handle);
  if (!ok) return false;
  *stamp = found;
  return true;
}
