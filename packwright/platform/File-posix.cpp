// Files through POSIX descriptors.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "File.h"
#include "Messages.h"
#include "SystemError.h"
#include "Text.h"

namespace {

constexpr mode_t kNewFileMode = 0666;  // narrowed by the umask

int Descriptor(intptr_t handle) { return static_cast<int>(handle); }

// A wide name as the builder's script gives it.
std::string NarrowName(const std::u16string& name) { return ScriptNameAsPath(NativeText(name)); }

}  // namespace

File::~File() {
  // An error of this close is lost; a caller that needs to know calls Close first.
  if (IsOpen()) close(Descriptor(handle_));
}

bool File::OpenToRead(const std::string& name, Readable readable) {
  Close();
  // Without O_NONBLOCK, opening a FIFO would wait for a writer.
  const int flags =
      O_RDONLY | O_CLOEXEC | O_NOCTTY | (readable == Readable::kRegularFile ? O_NONBLOCK : 0);
  int fd;
  // A signal can interrupt an open that waits, as on a FIFO opened without O_NONBLOCK; it is then
  // tried again.
  do {
    fd = open(name.c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    error_ = SystemErrorText(errno);
    return false;
  }
  // From here Opened owns the descriptor: it either keeps it in handle_ or closes it.
  return Opened(fd, readable);
}

bool File::OpenToRead(const std::u16string& name, Readable readable) {
  return OpenToRead(NarrowName(name), readable);
}

bool File::OpenToRead(const std::filesystem::path& path, Readable readable) {
  return OpenToRead(path.native(), readable);
}

// A folder is refused, as Windows refuses it; with kRegularFile anything but a
// regular file is.
bool File::Opened(intptr_t handle, Readable readable) {
  const int fd = Descriptor(handle);
  // The checks look at the open descriptor, not at the name, so they describe the very file that
  // will be read.
  struct stat info;
  if (fstat(fd, &info) != 0) {
    error_ = SystemErrorText(errno);
  } else if (S_ISDIR(info.st_mode)) {
    error_ = SystemErrorText(EISDIR);
  } else if (readable == Readable::kRegularFile && !S_ISREG(info.st_mode)) {
    error_ = messages::kNotARegularFile;
  } else {
    // O_NONBLOCK was wanted for the open alone; the reads that follow get a descriptor without it.
    if (readable == Readable::kRegularFile) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    handle_ = fd;
    return true;
  }
  // Each refusal above ends here with error_ already set, so a change of errno by close does not
  // matter.
  close(fd);
  return false;
}

bool File::Create(const std::string& path) {
  Close();
  // An existing file is emptied at once. The descriptor can also read, so what was written can be
  // read back after a Seek.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, kNewFileMode);
  if (fd < 0) {
    error_ = SystemErrorText(errno);
    return false;
  }
  handle_ = fd;
  return true;
}

bool File::CreateNew(const std::filesystem::path& path, bool* taken) {
  Close();
  // O_EXCL refuses a name that exists, a link too, so nothing planted is followed.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                      kNewFileMode);
  // A caller can tell a name already in use from other failures by *taken, which is left untouched
  // on success.
  if (fd < 0) {
    *taken = errno == EEXIST;
    error_ = SystemErrorText(errno);
    return false;
  }
  handle_ = fd;
  return true;
}

bool File::Size(uint64_t* size) {
  struct stat info;
  if (fstat(Descriptor(handle_), &info) != 0) {
    error_ = SystemErrorText(errno);
    return false;
  }
  *size = static_cast<uint64_t>(info.st_size);
  return true;
}

// Returns the bytes read, which may be fewer than asked for, 0 at the end of the file, or -1 with
// error_ set. A caller that needs the full size has to loop.
int64_t File::ReadOnce(void* data, size_t size) {
  for (;;) {
    const ssize_t got = read(Descriptor(handle_), data, size);
    if (got >= 0) return got;
    if (errno != EINTR) {
      error_ = SystemErrorText(errno);
      return -1;
    }
  }
}

// pread leaves the file position alone, so this can be mixed with Seek and ReadOnce without
// disturbing them.
int64_t File::ReadOnceAt(uint64_t offset, void* data, size_t size) {
  for (;;) {
    const ssize_t got = pread(Descriptor(handle_), data, size, static_cast<off_t>(offset));
    if (got >= 0) return got;
    if (errno != EINTR) {
      error_ = SystemErrorText(errno);
      return -1;
    }
  }
}

// May write less than asked; the caller goes on with the rest. A write of 0 bytes sets no errno
// and is reported as EIO, since a loop over the remaining bytes would otherwise make no progress.
// So size must not be 0.
int64_t File::WriteOnce(const void* data, size_t size) {
  for (;;) {
    const ssize_t done = write(Descriptor(handle_), data, size);
    if (done > 0) return done;
    if (done < 0 && errno == EINTR) continue;
    error_ = SystemErrorText(done < 0 ? errno : EIO);
    return -1;
  }
}

bool File::Seek(uint64_t offset) {
  if (lseek(Descriptor(handle_), static_cast<off_t>(offset), SEEK_SET) < 0) {
    error_ = SystemErrorText(errno);
    return false;
  }
  return true;
}

bool File::Close() {
  if (!IsOpen()) return true;
  const int fd = Descriptor(handle_);
  // Cleared before the close, so that even after an error neither a second Close nor the
  // destructor closes this number again; by then it could belong to another open file.
  handle_ = kClosed;
  if (close(fd) != 0) {
    error_ = SystemErrorText(errno);
    return false;
  }
  return true;
}

namespace {

bool Identify(const std::string& name, FileIdentity* identity) {
  struct stat info;
  // stat follows links, so a link and its target get the same identity. Device and inode are
  // needed together, as inode numbers repeat across file systems.
  if (stat(name.c_str(), &info) != 0) return false;
  identity->volume = static_cast<uint64_t>(info.st_dev);
  identity->index = static_cast<uint64_t>(info.st_ino);
  return true;
}

}  // namespace

bool IdentifyFile(const std::string& name, FileIdentity* identity) {
  return Identify(name, identity);
}

bool IdentifyFile(const std::u16string& name, FileIdentity* identity) {
  return Identify(NarrowName(name), identity);
}

const char kFolderSeparators[] = "/";

// Names that differ in case are different files here, unlike in the Win32 counterpart.
bool SameNameInFolder(const std::string& first, const std::string& second) {
  return first == second;
}

std::string ScriptNameAsPath(std::string nativeName) {
  for (char& c : nativeName) {
    // To POSIX a backslash is an ordinary character: without this, art\icon.png would be one file
    // name instead of icon.png in the folder art.
    if (c == '\\') c = '/';
  }
  return nativeName;
}

bool MayReplace(const std::filesystem::path& path, std::string* error) {
  // The rename would replace a device or a FIFO (say /dev/stdout) with a file.
  struct stat info;
  // A target that stat cannot find has nothing to protect, and other stat errors are left for the
  // rename to report. A link to a regular file passes too.
  if (stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode)) return true;
  *error = S_ISDIR(info.st_mode) ? SystemErrorText(EISDIR) : messages::kNotARegularFile;
  return false;
}

bool RenameOver(const std::filesystem::path& from, const std::filesystem::path& to,
                std::string* error) {
  // rename replaces an existing target in one step, but fails when the two paths are on different
  // file systems.
  if (rename(from.c_str(), to.c_str()) == 0) return true;
  *error = SystemErrorText(errno);
  return false;
}

void RemoveFile(const std::filesystem::path& path) { unlink(path.c_str()); }

bool FullFileName(const std::string& name, std::string* full, std::string* error) {
  if (!name.empty() && name[0] == '/') {
    *full = name;
    return true;
  }
  // With a null buffer getcwd allocates the result itself, hence the free below.
  char* folder = getcwd(nullptr, 0);
  if (folder == nullptr) {
    *error = "cannot find the current folder: " + SystemErrorText(errno);
    return false;
  }
  // The root already ends in a slash: "/" and "a" give "/a", while "/home" and "a" give "/home/a".
  // Parts such as ".." stay in the name as they are.
  const std::string base = folder;
  std::free(folder);
  *full = base + (base.back() == '/' ? "" : "/") + name;
  return true;
}
