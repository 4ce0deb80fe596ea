// Files through the Win32 file API.
#include <windows.h>

#include <array>
#include <string_view>
#include <type_traits>
#include <vector>

#include "File.h"
#include "Loops.h"
#include "Messages.h"
#include "SystemError.h"

namespace {

HANDLE AsHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

intptr_t FromHandle(HANDLE handle) { return reinterpret_cast<intptr_t>(handle); }

constexpr DWORD kShareReadWrite = FILE_SHARE_READ | FILE_SHARE_WRITE;

template <class Char>
constexpr Char kSlashes[] = {Char('\\'), Char('/'), Char(0)};
template <class Char>
constexpr Char kStops[] = {Char('.'), Char(':'), Char(0)};

// wchar_t is UTF-16 here; the name ends at its first zero unit.
const wchar_t* WideName(const std::u16string& name) {
  return reinterpret_cast<const wchar_t*>(name.c_str());
}

bool SameLetters(std::u16string_view name, std::u16string_view device) {
  if (name.size() != device.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char16_t c = name[i] >= u'a' && name[i] <= u'z' ? name[i] - (u'a' - u'A') : name[i];
    if (c != device[i]) return false;
  }
  return true;
}

// Whether the last part of `name` is a device Windows has in every folder:
// also with an extension, a colon or spaces after it ("nul.pkg", "COM1:",
// "aux .txt"). Such a name is refused before it is opened, so that no device
// is opened, read or written in place of a file.
template <class Char>
bool IsDeviceName(std::basic_string_view<Char> name) {
  const size_t slash = name.find_last_of(std::basic_string_view<Char>(kSlashes<Char>));
  if (slash != name.npos) name.remove_prefix(slash + 1);
  if (name.size() >= 2 && name[1] == Char(':')) name.remove_prefix(2);  // a drive
  name = name.substr(0, name.find_first_of(std::basic_string_view<Char>(kStops<Char>)));
  while (!name.empty() && name.back() == Char(' ')) name.remove_suffix(1);
  std::u16string base;
  for (const Char c : name) {
    const auto unit = static_cast<std::make_unsigned_t<Char>>(c);
    if (unit >= 0x80) return false;  // device names are ASCII
    base.push_back(static_cast<char16_t>(unit));
  }
  static constexpr std::array<std::u16string_view, 6> kDevices = {u"CON", u"PRN",    u"AUX",
                                                                  u"NUL", u"CONIN$", u"CONOUT$"};
  for (const std::u16string_view device : kDevices) {
    if (SameLetters(base, device)) return true;
  }
  // COM0 to COM9 and LPT0 to LPT9.
  return base.size() == 4 &&
         (SameLetters(base.substr(0, 3), u"COM") || SameLetters(base.substr(0, 3), u"LPT")) &&
         base[3] >= u'0' && base[3] <= u'9';
}

// What an open refused for a device name says: for a resource, what any other
// device gets.
const char* DeviceNameError(Readable readable) {
  return readable == Readable::kRegularFile ? messages::kNotARegularFile : messages::kDeviceName;
}

DWORD Piece(size_t size) {
  return static_cast<DWORD>(size < loops::kLargestPiece ? size : loops::kLargestPiece);
}

}  // namespace

File::~File() {
  if (IsOpen()) CloseHandle(AsHandle(handle_));
}

// A folder is refused as CreateFile refuses it without backup semantics.
bool File::OpenToRead(const std::string& name, Readable readable) {
  Close();
  if (IsDeviceName<char>(name)) {
    error_ = DeviceNameError(readable);
    return false;
  }
  return Opened(FromHandle(CreateFileA(name.c_str(), GENERIC_READ, kShareReadWrite, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)),
                readable);
}

bool File::OpenToRead(const std::u16string& name, Readable readable) {
  Close();
  if (IsDeviceName<char16_t>(name.c_str())) {
    error_ = DeviceNameError(readable);
    return false;
  }
  return Opened(FromHandle(CreateFileW(WideName(name), GENERIC_READ, kShareReadWrite, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)),
                readable);
}

bool File::OpenToRead(const std::filesystem::path& path, Readable readable) {
  Close();
  if (IsDeviceName<wchar_t>(path.native())) {
    error_ = DeviceNameError(readable);
    return false;
  }
  return Opened(FromHandle(CreateFileW(path.c_str(), GENERIC_READ, kShareReadWrite, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)),
                readable);
}

// A pipe, a console or another device is no file on disk.
bool File::Opened(intptr_t handle, Readable readable) {
  if (AsHandle(handle) == INVALID_HANDLE_VALUE) {
    error_ = LastSystemErrorText();
    return false;
  }
  if (readable == Readable::kRegularFile && GetFileType(AsHandle(handle)) != FILE_TYPE_DISK) {
    CloseHandle(AsHandle(handle));
    error_ = messages::kNotARegularFile;
    return false;
  }
  handle_ = handle;
  return true;
}

bool File::Create(const std::string& path) {
  Close();
  if (IsDeviceName<char>(path)) {
    error_ = messages::kDeviceName;
    return false;
  }
  const HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShareReadWrite,
                                    nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error_ = LastSystemErrorText();
    return false;
  }
  handle_ = FromHandle(handle);
  return true;
}

bool File::CreateNew(const std::filesystem::path& path, bool* taken) {
  Close();
  // CREATE_NEW refuses a name that exists; with FILE_FLAG_OPEN_REPARSE_POINT a
  // link there counts as existing and is never followed.
  const HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    *taken = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS;
    error_ = SystemErrorText(code);
    return false;
  }
  handle_ = FromHandle(handle);
  return true;
}

bool File::Size(uint64_t* size) {
  DWORD high = 0;
  const DWORD low = GetFileSize(AsHandle(handle_), &high);
  if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) {
    error_ = LastSystemErrorText();
    return false;
  }
  *size = uint64_t{high} << 32 | low;
  return true;
}

int64_t File::ReadOnce(void* data, size_t size) {
  DWORD got = 0;
  if (!ReadFile(AsHandle(handle_), data, Piece(size), &got, nullptr)) {
    error_ = LastSystemErrorText();
    return -1;
  }
  return got;
}

int64_t File::ReadOnceAt(uint64_t offset, void* data, size_t size) {
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(offset);
  where.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  if (!ReadFile(AsHandle(handle_), data, Piece(size), &got, &where)) {
    // A read that starts at the end is the end, not a failure.
    if (GetLastError() == ERROR_HANDLE_EOF) return 0;
    error_ = LastSystemErrorText();
    return -1;
  }
  return got;
}

int64_t File::WriteOnce(const void* data, size_t size) {
  DWORD written = 0;
  if (!WriteFile(AsHandle(handle_), data, Piece(size), &written, nullptr) || written == 0) {
    error_ = LastSystemErrorText();
    return -1;
  }
  return written;
}

bool File::Seek(uint64_t offset) {
  // With the high word passed, the low word counts as unsigned: offsets past
  // 2 GiB are positions, not moves backwards.
  LONG high = static_cast<LONG>(offset >> 32);
  const DWORD low =
      SetFilePointer(AsHandle(handle_), static_cast<LONG>(offset & 0xFFFFFFFFu), &high, FILE_BEGIN);
  if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) {
    error_ = LastSystemErrorText();
    return false;
  }
  return true;
}

bool File::Close() {
  if (!IsOpen()) return true;
  const HANDLE handle = AsHandle(handle_);
  handle_ = kClosed;
  if (CloseHandle(handle)) return true;
  error_ = LastSystemErrorText();
  return false;
}

namespace {

// Only looked at: no access asked, every sharing allowed, folders included.
constexpr DWORD kIdentifyOnly = 0;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool Identify(HANDLE handle, FileIdentity* identity) {
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = GetFileInformationByHandle(handle, &info) != 0;
  CloseHandle(handle);
  if (!known) return false;
  identity->volume = info.dwVolumeSerialNumber;
  identity->index = uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow;
  return true;
}

}  // namespace

bool IdentifyFile(const std::string& name, FileIdentity* identity) {
  return Identify(CreateFileA(name.c_str(), kIdentifyOnly, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr),
                  identity);
}

bool IdentifyFile(const std::u16string& name, FileIdentity* identity) {
  return Identify(CreateFileW(WideName(name), kIdentifyOnly, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr),
                  identity);
}

const char kFolderSeparators[] = "\\/";

bool SameNameInFolder(const std::string& first, const std::string& second) {
  const auto wide = [](const std::string& name) {
    const int length = static_cast<int>(name.size());
    std::wstring text(
        static_cast<size_t>(MultiByteToWideChar(CP_ACP, 0, name.data(), length, nullptr, 0)),
        L'\0');
    MultiByteToWideChar(CP_ACP, 0, name.data(), length, text.data(), static_cast<int>(text.size()));
    return text;
  };
  const std::wstring one = wide(first);
  const std::wstring other = wide(second);
  // As the file system compares names: ordinal, ignoring case.
  return CompareStringOrdinal(one.data(), static_cast<int>(one.size()), other.data(),
                              static_cast<int>(other.size()), TRUE) == CSTR_EQUAL;
}

std::string ScriptNameAsPath(std::string nativeName) { return nativeName; }

// The rename itself refuses a folder or a device.
bool MayReplace(const std::filesystem::path&, std::string*) { return true; }

bool RenameOver(const std::filesystem::path& from, const std::filesystem::path& to,
                std::string* error) {
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
  *error = LastSystemErrorText();
  return false;
}

void RemoveFile(const std::filesystem::path& path) { DeleteFileW(path.c_str()); }

bool FullFileName(const std::string& name, std::string* full, std::string* error) {
  const DWORD size = GetFullPathNameA(name.c_str(), 0, nullptr, nullptr);
  if (size == 0) {
    *error = "cannot make a full path of " + name + ": " + LastSystemErrorText();
    return false;
  }
  std::vector<char> buffer(size);
  const DWORD made = GetFullPathNameA(name.c_str(), size, buffer.data(), nullptr);
  if (made == 0 || made >= size) {
    *error = "cannot make a full path of " + name + ": " + LastSystemErrorText();
    return false;
  }
  full->assign(buffer.data(), made);
  return true;
}
