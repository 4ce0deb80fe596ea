// Files through the Win32 file API.
#include "FileLayer.h"

#include <windows.h>

#include "TextLayer.h"

namespace {

HANDLE AsHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

intptr_t FromHandle(HANDLE handle) { return reinterpret_cast<intptr_t>(handle); }

// Reads the thread's last error, which further system calls may replace, so it has to be called
// right after the failure and before any handle is closed.
std::string LastErrorText() {
  const DWORD code = GetLastError();
  char* text = nullptr;
  // With ALLOCATE_BUFFER the system makes the buffer and stores its address in `text`, hence the
  // cast and the LocalFree below. IGNORE_INSERTS leaves placeholders such as %1 alone, as no
  // arguments are given for them.
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message;
  if (length != 0 && text != nullptr) {
    message.assign(text, length);
    // System messages end in a line break, which would split the one-line diagnostics they are put
    // into.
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
  // Offset 3000000000 becomes -1294967296 as a LONG; with a high word of 0 the same bits count as
  // 3000000000 again.
  const DWORD low = SetFilePointer(handle, static_cast<LONG>(offset), &high, FILE_BEGIN);
  // The failure value 0xFFFFFFFF is also the low word of a real position, 4294967295, so only the
  // last error tells the two apart.
  return !(low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR);
}

bool WriteAll(HANDLE handle, const void* data, uint32_t size) {
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
    DWORD written = 0;
    // A write that reports success but takes nothing counts as failure; otherwise the loop would
    // never end.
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
      // At the end of a file ReadFile succeeds with 0 bytes and leaves no error, so one is set for
      // LastErrorText to put into words.
      SetLastError(ERROR_HANDLE_EOF);
      return false;
    }
    at += got;
    size -= got;
  }
  return true;
}

// Joins the two halves of the size: high 1 and low 5 give 4294967301. As with seeking, a low word
// of 0xFFFFFFFF may be a real size, so the last error decides.
bool FileSize(HANDLE handle, uint64_t* size) {
  DWORD high = 0;
  const DWORD low = GetFileSize(handle, &high);
  if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return false;
  *size = uint64_t{high} << 32 | low;
  return true;
}

// The same value as INVALID_HANDLE_VALUE and as the initial handle_ in the header.
constexpr intptr_t kClosed = -1;
// Without FILE_SHARE_DELETE, other processes cannot delete or rename the file while it is open
// here.
constexpr DWORD kShareReadWrite = FILE_SHARE_READ | FILE_SHARE_WRITE;

constexpr char kNotRegular[] = "not a regular file";

// A pipe, a console or another device is no file on disk.
bool IsDiskFile(HANDLE handle) { return GetFileType(handle) == FILE_TYPE_DISK; }

// kAny is for the script, which may come through a pipe.
enum class Kind { kAny, kRegularOnly };

// An existing file for reading; a folder is refused, as CreateFile refuses
// it without backup semantics. With kRegularOnly only a file on disk opens.
bool OpenExisting(const std::string& name, intptr_t* handle, std::string* error,
                  Kind kind = Kind::kAny) {
  const HANDLE opened = CreateFileA(name.c_str(), GENERIC_READ, kShareReadWrite, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (opened == INVALID_HANDLE_VALUE) {
    *error = LastErrorText();
    return false;
  }
  if (kind == Kind::kRegularOnly && !IsDiskFile(opened)) {
    // The handle is closed here because it has not been handed to the caller; `*handle` changes
    // only on success.
    CloseHandle(opened);
    *error = kNotRegular;
    return false;
  }
  *handle = FromHandle(opened);
  return true;
}

// Only looked at: no access asked, every sharing allowed, folders included.
constexpr DWORD kIdentifyOnly = 0;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Takes over the handle and closes it whatever the outcome, so callers can pass the result of
// CreateFile straight in, a failed one included.
bool Identify(HANDLE handle, FileIdentity* identity) {
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = GetFileInformationByHandle(handle, &info) != 0;
  CloseHandle(handle);
  if (!known) return false;
  // The index is unique only within its volume, so both are needed. Hard links share them.
  identity->volume = info.dwVolumeSerialNumber;
  identity->index = uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow;
  return true;
}

// Marks the handle closed afterwards, so a second call, such as the destructor's after Close, does
// nothing.
void CloseIfOpen(intptr_t* handle) {
  if (*handle != kClosed) CloseHandle(AsHandle(*handle));
  *handle = kClosed;
}

HANDLE OpenWide(const std::u16string& name) {
  // wchar_t is UTF-16 here; the name ends at its first zero unit.
  return CreateFileW(reinterpret_cast<const wchar_t*>(name.c_str()), GENERIC_READ, kShareReadWrite,
                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

PackageFile::~PackageFile() { CloseIfOpen(&handle_); }

bool PackageFile::Create(const std::string& path) {
  // CREATE_ALWAYS empties an existing file at once, so any comparison of the output with the
  // inputs has to come first.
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
  // Closing a file that is not open succeeds.
  if (handle_ == kClosed) return true;
  const HANDLE handle = AsHandle(handle_);
  // Forgotten before closing, so the destructor does not close it again if this fails.
  handle_ = kClosed;
  if (CloseHandle(handle)) return true;
  error_ = LastErrorText();
  return false;
}

ResourceFile::~ResourceFile() { Close(); }

bool ResourceFile::Open(const std::string& nativeName) {
  return OpenExisting(nativeName, &handle_, &error_, Kind::kRegularOnly);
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
  // ReadFile counts in 32 bits, so a larger capacity is cut to MAXDWORD. The caller just gets
  // fewer bytes than it had room for, which Read permits.
  const DWORD wanted = capacity > MAXDWORD ? MAXDWORD : static_cast<DWORD>(capacity);
  DWORD got = 0;
  if (!ReadFile(AsHandle(handle_), data, wanted, &got, nullptr)) {
    error_ = LastErrorText();
    return -1;
  }
  return got;
}

void ScriptFile::Close() { CloseIfOpen(&handle_); }

bool ReadWholeWideFile(const std::u16string& name, uint64_t largest, std::vector<uint8_t>* bytes,
                       std::string* error) {
  const HANDLE handle = OpenWide(name);
  if (handle == INVALID_HANDLE_VALUE) {
    *error = LastErrorText();
    return false;
  }
  uint64_t size = 0;
  // The checks run in order, and the first to fail writes the error: disk file, size known, size
  // within bounds, then the read itself. Nothing is allocated before the size has passed.
  bool ok = IsDiskFile(handle);
  if (!ok) {
    *error = kNotRegular;
  } else if (!FileSize(handle, &size)) {
    *error = LastErrorText();
    ok = false;
  } else if (size > largest || size > UINT32_MAX) {
    *error = "too large for the decoder (" + std::to_string(size) + " bytes)";
    ok = false;
  } else {
    bytes->resize(static_cast<size_t>(size));
    ok = ReadAll(handle, bytes->data(), static_cast<uint32_t>(size));
    // The error text is fetched before CloseHandle, which could replace the last error.
    if (!ok) *error = LastErrorText();
  }
  CloseHandle(handle);
  return ok;
}

bool IdentifyFile(const std::string& path, FileIdentity* identity) {
  // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFile open a folder.
  return Identify(CreateFileA(path.c_str(), kIdentifyOnly, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr),
                  identity);
}

bool IdentifyResourceFile(const std::string& nativeName, FileIdentity* identity) {
  // ResourceFile::Open uses the name unchanged on this platform, so both kinds of narrow name are
  // looked up alike.
  return IdentifyFile(nativeName, identity);
}

bool IdentifyWideFile(const std::u16string& name, FileIdentity* identity) {
  return Identify(
      CreateFileW(reinterpret_cast<const wchar_t*>(name.c_str()), kIdentifyOnly, kShareAll, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr),
      identity);
}

// Writes to a pipe without a reader fail here; there is no signal to stop.
void KeepRunningWhenOutputCloses() {}
