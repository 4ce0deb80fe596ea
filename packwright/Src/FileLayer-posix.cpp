// Files through POSIX descriptors. Names from scripts written on Windows may
// separate folders with a backslash; here it becomes a slash, so one script
// finds the same files on both hosts.
#include "FileLayer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "TextLayer.h"

namespace {

// Equals the initial handle_ in the header and what open returns on failure, so one comparison
// covers both.
constexpr int kClosed = -1;
constexpr mode_t kNewFileMode = 0666;  // narrowed by the umask

// The returned string is a copy, since a later strerror call may overwrite the C library's buffer.
std::string SystemError(int error) { return std::strerror(error); }

std::string WithSlashes(std::string name) {
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  return name;
}

// The header keeps handles as intptr_t to suit both platforms; here each came from an int, so
// narrowing loses nothing.
int Descriptor(intptr_t handle) { return static_cast<int>(handle); }

constexpr char kNotRegular[] = "not a regular file";

// kAny serves the script, which may come through a pipe; resource and image files use
// kRegularOnly.
enum class Kind { kAny, kRegularOnly };

// Opens an existing file for reading; a folder is refused as Windows refuses
// it. With kRegularOnly the open does not wait on a pipe or device, and
// anything but a regular file is refused.
int OpenForReading(const std::string& name, std::string* error, Kind kind = Kind::kAny) {
  const int flags = O_RDONLY | O_CLOEXEC | (kind == Kind::kRegularOnly ? O_NONBLOCK : 0);
  int fd;
  // A signal can interrupt open before it finishes; that is a reason to try again, not a failure.
  do {
    fd = open(name.c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    *error = SystemError(errno);
    return kClosed;
  }
  struct stat info;
  int refused = 0;
  // The open descriptor is examined rather than the name, so the file judged is the file read even
  // if the name is given to another meanwhile. The folder test is needed because POSIX lets a
  // folder be opened read-only.
  if (fstat(fd, &info) != 0) {
    refused = errno;
  } else if (S_ISDIR(info.st_mode)) {
    refused = EISDIR;
  }
  if (refused != 0) {
    *error = SystemError(refused);
    close(fd);
    return kClosed;
  }
  if (kind == Kind::kRegularOnly) {
    if (!S_ISREG(info.st_mode)) {
      *error = kNotRegular;
      close(fd);
      return kClosed;
    }
    // Non-blocking mode was only for the open, so it is taken off again. F_SETFL ignores the
    // access mode in these flags.
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  }
  return fd;
}

// Device and inode number together name a file; an inode number alone can occur on two devices.
// stat follows symbolic links, so a link and its target compare equal. On failure `identity` is
// left as it was.
bool Identify(const std::string& name, FileIdentity* identity) {
  struct stat info;
  if (stat(name.c_str(), &info) != 0) return false;
  identity->volume = static_cast<uint64_t>(info.st_dev);
  identity->index = static_cast<uint64_t>(info.st_ino);
  return true;
}

// Reads exactly `size` bytes; an early end of the file is a failure.
bool ReadExactly(int fd, void* data, size_t size, std::string* error) {
  auto* at = static_cast<char*>(data);
  while (size > 0) {
    // read may deliver less than asked: for 10 bytes it can give 6, and the next turn then asks
    // for the other 4. A size of 0 succeeds without reading.
    const ssize_t got = read(fd, at, size);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *error = SystemError(errno);
      return false;
    }
    if (got == 0) {
      *error = "the file ended early";
      return false;
    }
    at += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

}  // namespace

PackageFile::~PackageFile() {
  if (handle_ != kClosed) close(Descriptor(handle_));
}

bool PackageFile::Create(const std::string& path) {
  // O_TRUNC empties an existing file at once, so any comparison of the output with the inputs has
  // to come before this call.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, kNewFileMode);
  if (fd < 0) {
    error_ = SystemError(errno);
    return false;
  }
  handle_ = fd;
  return true;
}

bool PackageFile::Seek(uint32_t offset) {
  // Seeking past the end is allowed and does not lengthen the file; a later write there does, and
  // the gap reads as zeros.
  if (lseek(Descriptor(handle_), static_cast<off_t>(offset), SEEK_SET) < 0) {
    error_ = SystemError(errno);
    return false;
  }
  return true;
}

bool PackageFile::Write(const void* data, uint32_t size) {
  const auto* at = static_cast<const char*>(data);
  size_t left = size;
  while (left > 0) {
    // A write may take only part of the data, so the loop goes on from the first byte not yet
    // taken.
    const ssize_t put = write(Descriptor(handle_), at, left);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) {
      error_ = SystemError(errno);
      return false;
    }
    at += put;
    left -= static_cast<size_t>(put);
  }
  return true;
}

bool PackageFile::Close() {
  const int fd = Descriptor(handle_);
  // Forgotten before closing, so the destructor cannot close the number again after a failure,
  // when it may already belong to another file.
  handle_ = kClosed;
  // The result matters: some file systems report a failed write only on close.
  if (close(fd) != 0) {
    error_ = SystemError(errno);
    return false;
  }
  return true;
}

ResourceFile::~ResourceFile() { Close(); }

bool ResourceFile::Open(const std::string& nativeName) {
  const int fd = OpenForReading(WithSlashes(nativeName), &error_, Kind::kRegularOnly);
  if (fd == kClosed) return false;
  handle_ = fd;
  return true;
}

bool ResourceFile::Size(uint64_t* size) {
  struct stat info;
  // Asks the descriptor, so the reading position stays where it is.
  if (fstat(Descriptor(handle_), &info) != 0) {
    error_ = SystemError(errno);
    return false;
  }
  *size = static_cast<uint64_t>(info.st_size);
  return true;
}

bool ResourceFile::Read(void* data, uint32_t size) {
  return ReadExactly(Descriptor(handle_), data, size, &error_);
}

void ResourceFile::Close() {
  if (handle_ != kClosed) close(Descriptor(handle_));
  handle_ = kClosed;
}

std::string ResourceFileName(const std::u16string& fileName) {
  return WithSlashes(NativeText(fileName));
}

ScriptFile::~ScriptFile() { Close(); }

bool ScriptFile::Open(const std::string& path) {
  const int fd = OpenForReading(path, &error_);
  if (fd == kClosed) return false;
  handle_ = fd;
  return true;
}

// Unlike ReadExactly, a short count is passed on as it is, and 0 tells the caller that the file
// has ended.
int64_t ScriptFile::Read(void* data, size_t capacity) {
  for (;;) {
    const ssize_t got = read(Descriptor(handle_), data, capacity);
    if (got >= 0) return got;
    if (errno != EINTR) {
      error_ = SystemError(errno);
      return -1;
    }
  }
}

void ScriptFile::Close() {
  if (handle_ != kClosed) close(Descriptor(handle_));
  handle_ = kClosed;
}

// The size is compared with `largest` before the buffer is made, so an oversized file costs no
// memory. An empty file gives an empty vector and succeeds. When reading fails midway, `bytes`
// keeps its new size and is not to be used.
bool ReadWholeWideFile(const std::u16string& name, uint64_t largest, std::vector<uint8_t>* bytes,
                       std::string* error) {
  const int fd = OpenForReading(WithSlashes(NativeText(name)), error, Kind::kRegularOnly);
  if (fd == kClosed) return false;
  struct stat info;
  bool read = fstat(fd, &info) == 0;
  if (!read) {
    *error = SystemError(errno);
  } else if (static_cast<uint64_t>(info.st_size) > largest) {
    *error = "too large for the decoder (" + std::to_string(info.st_size) + " bytes)";
    read = false;
  } else {
    bytes->resize(static_cast<size_t>(info.st_size));
    read = ReadExactly(fd, bytes->data(), bytes->size(), error);
  }
  // Reached by every outcome after a successful open, so the descriptor is closed exactly once.
  close(fd);
  return read;
}

bool IdentifyFile(const std::string& path, FileIdentity* identity) {
  return Identify(path, identity);
}

bool IdentifyResourceFile(const std::string& nativeName, FileIdentity* identity) {
  // The same change of slashes as in ResourceFile::Open, so the identity is that of the file which
  // would be opened.
  return Identify(WithSlashes(nativeName), identity);
}

bool IdentifyWideFile(const std::u16string& name, FileIdentity* identity) {
  return Identify(WithSlashes(NativeText(name)), identity);
}

// With the signal ignored, such a write returns EPIPE. The setting holds for the whole process.
void KeepRunningWhenOutputCloses() { signal(SIGPIPE, SIG_IGN); }
