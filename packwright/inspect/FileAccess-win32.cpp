// Files and standard output through the Win32 file API and the C runtime.
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "FileAccess.h"

namespace inspect {

namespace {

// The class keeps its handle as an intptr_t, so its header needs no windows.h; -1 is the same
// value as INVALID_HANDLE_VALUE.
HANDLE AsHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// Turns a system error code into text that fits inside a longer message: the final period and line
// break are cut off. A code without a text gives, for example, "error 1234".
std::string ErrorText(DWORD code) {
  char* text = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument is really the address of a pointer,
  // hence the cast; the system allocates the text and LocalFree() below releases it. Inserts are
  // ignored because no arguments are passed for them.
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message;
  if (length != 0 && text != nullptr) {
    message.assign(text, length);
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

std::string LastErrorText() { return ErrorText(GetLastError()); }

// ReadFile and WriteFile take at most a DWORD at a time.
constexpr size_t kLargestPiece = size_t{1} << 30;

}  // namespace

InputFile::~InputFile() {
  if (handle_ != -1) CloseHandle(AsHandle(handle_));
}

bool InputFile::Open(const std::filesystem::path& path) {
  // The sharing flags let other programs read, write, rename or delete the file while it is open
  // here. Without FILE_FLAG_BACKUP_SEMANTICS a directory fails to open at this point.
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error_ = LastErrorText();
    return false;
  }
  LARGE_INTEGER size{};
  // Consoles and pipes can be opened by name too, but have no size and no offsets to read at.
  if (GetFileType(file) != FILE_TYPE_DISK) {
    error_ = "not a regular file";
    CloseHandle(file);
    return false;
  }
  if (!GetFileSizeEx(file, &size)) {
    // The text is taken before CloseHandle(), which may change the last error.
    error_ = LastErrorText();
    CloseHandle(file);
    return false;
  }
  handle_ = reinterpret_cast<intptr_t>(file);
  size_ = static_cast<uint64_t>(size.QuadPart);
  return true;
}

bool InputFile::ReadAt(uint64_t offset, void* data, size_t count) {
  char* at = static_cast<char*>(data);
  while (count > 0) {
    // Carries the read position, split into two 32-bit halves: offset 0x100000010 becomes Offset
    // 0x10 and OffsetHigh 1. It is built anew for each piece because offset moves on.
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(offset);
    where.OffsetHigh = static_cast<DWORD>(offset >> 32);
    const DWORD piece = static_cast<DWORD>(count < kLargestPiece ? count : kLargestPiece);
    DWORD got = 0;
    if (!ReadFile(AsHandle(handle_), at, piece, &got, &where)) {
      error_ = LastErrorText();
      return false;
    }
    // No bytes and no error would otherwise repeat this loop forever.
    if (got == 0) {
      error_ = "the file ended early";
      return false;
    }
    at += got;
    offset += got;
    count -= got;
  }
  return true;
}

OutputFile::~OutputFile() { Discard(); }

void OutputFile::Discard() {
  if (handle_ == -1) return;
  // The file was opened without sharing, so it has to be closed before it can be deleted.
  CloseHandle(AsHandle(handle_));
  handle_ = -1;
  DeleteFileW(fresh_.c_str());
}

bool OutputFile::Create(const std::filesystem::path& path) {
  Discard();
  path_ = path;
  // Holds the last attempt's error, saved at once because later calls may change GetLastError().
  DWORD code = ERROR_FILE_EXISTS;
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    fresh_ = FreshNameBeside(path, attempt);
    // CREATE_NEW refuses a name that exists; with FILE_FLAG_OPEN_REPARSE_POINT a
    // link there counts as existing and is never followed.
    const HANDLE file = CreateFileW(fresh_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      handle_ = reinterpret_cast<intptr_t>(file);
      return true;
    }
    code = GetLastError();
    // Both codes mean that the name is taken, so another is tried; after 100 taken names the last
    // code is reported.
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) break;
  }
  error_ = ErrorText(code);
  return false;
}

bool OutputFile::Write(const void* data, size_t size) {
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
    const DWORD piece = static_cast<DWORD>(size < kLargestPiece ? size : kLargestPiece);
    DWORD written = 0;
    // Zero bytes written counts as failure, so the loop cannot spin.
    if (!WriteFile(AsHandle(handle_), at, piece, &written, nullptr) || written == 0) {
      error_ = LastErrorText();
      return false;
    }
    at += written;
    size -= written;
  }
  return true;
}

// Needs a successful Create() before it. handle_ is cleared first, so that Discard() later neither
// closes the handle again nor deletes anything.
bool OutputFile::Commit() {
  const HANDLE file = AsHandle(handle_);
  handle_ = -1;
  // The order matters: the file is open without sharing, and a rename would fail until its handle
  // is closed. If closing fails, the move is not tried and the old file at path_ stays.
  if (!CloseHandle(file) ||
      !MoveFileExW(fresh_.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    // Read before DeleteFileW(), which may replace the error.
    error_ = LastErrorText();
    DeleteFileW(fresh_.c_str());
    return false;
  }
  return true;
}

bool FullFileName(const std::string& name, std::string* full, std::string* error) {
  // Asked with no buffer, the call returns the room needed with the final null; asked with enough
  // room, it returns the length without it. For C:\a\b that is 7, then 6.
  const DWORD size = GetFullPathNameA(name.c_str(), 0, nullptr, nullptr);
  if (size == 0) {
    *error = "cannot make a full path of " + name + ": " + LastErrorText();
    return false;
  }
  std::vector<char> buffer(size);
  const DWORD made = GetFullPathNameA(name.c_str(), size, buffer.data(), nullptr);
  // A result of size or more means the path no longer fits, as when the current folder changed
  // between the two calls.
  if (made == 0 || made >= size) {
    *error = "cannot make a full path of " + name + ": " + LastErrorText();
    return false;
  }
  full->assign(buffer.data(), made);
  return true;
}

bool WriteStandardOutput(const char* data, size_t size, std::string* error) {
  // Through the runtime, so standard output keeps its text mode.
  while (size > 0) {
    // _write() returns an int, and a piece of at most 2^30 bytes keeps its count within that
    // range.
    const unsigned piece = static_cast<unsigned>(size < kLargestPiece ? size : kLargestPiece);
    const int done = _write(1, data, piece);
    if (done <= 0) {
      *error = std::strerror(done < 0 ? errno : EIO);
      return false;
    }
    // In text mode the count leaves out the carriage returns that were added, so it can be used to
    // step through data.
    data += done;
    size -= static_cast<size_t>(done);
  }
  return true;
}

// Windows has no signal for a reader that went away; the write fails by itself.
void KeepRunningWithoutReader() {}

}  // namespace inspect
