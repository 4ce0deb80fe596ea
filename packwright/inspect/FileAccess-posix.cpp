// Files and standard output through POSIX calls.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "FileAccess.h"

namespace inspect {

namespace {

std::string SystemError(int error) { return std::strerror(error); }

// A write may be interrupted or do only part of its work.
bool WriteAll(int fd, const char* data, size_t size, std::string* error) {
  while (size > 0) {
    const ssize_t done = write(fd, data, size);
    // An interrupted call has written nothing, so the same bytes are tried again.
    if (done < 0 && errno == EINTR) continue;
    // A result of 0 sets no errno, so EIO stands in for it; treating it as failure also keeps the
    // loop from spinning.
    if (done <= 0) {
      *error = SystemError(done < 0 ? errno : EIO);
      return false;
    }
    data += done;
    size -= static_cast<size_t>(done);
  }
  return true;
}

}  // namespace

// Descriptor 0 is valid, so -1 alone stands for "nothing open" and the test is >= 0.
InputFile::~InputFile() {
  if (handle_ >= 0) close(static_cast<int>(handle_));
}

bool InputFile::Open(const std::filesystem::path& path) {
  // Without O_NONBLOCK, opening a FIFO would wait for a writer.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    error_ = SystemError(errno);
    return false;
  }
  struct stat info {};
  // Asks the open descriptor rather than the path, so the answer is about the very file that was
  // opened, even if the name has since changed hands.
  if (fstat(fd, &info) != 0) {
    // The text is taken before close(), which may overwrite errno.
    error_ = SystemError(errno);
    close(fd);
    return false;
  }
  // open() with O_RDONLY succeeds on a directory, so directories have to be turned away here.
  if (!S_ISREG(info.st_mode)) {
    error_ = S_ISDIR(info.st_mode) ? SystemError(EISDIR) : "not a regular file";
    close(fd);
    return false;
  }
  // Set only after the checks pass; the failure paths above close fd themselves and leave nothing
  // for the destructor.
  handle_ = fd;
  size_ = static_cast<uint64_t>(info.st_size);
  return true;
}

bool InputFile::ReadAt(uint64_t offset, void* data, size_t count) {
  char* at = static_cast<char*>(data);
  while (count > 0) {
    // pread() takes its own offset and leaves the file position alone, so calls may come in any
    // order. It may return less than asked; the loop then goes on from where it stopped.
    const ssize_t got = pread(static_cast<int>(handle_), at, count, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error_ = SystemError(errno);
      return false;
    }
    if (got == 0) {
      error_ = "the file ended early";
      return false;
    }
    at += got;
    offset += static_cast<uint64_t>(got);
    count -= static_cast<size_t>(got);
  }
  return true;
}

OutputFile::~OutputFile() { Discard(); }

// Drops an uncommitted file. Commit() resets handle_ first, so after it this does nothing and the
// renamed file stays.
void OutputFile::Discard() {
  if (handle_ < 0) return;
  close(static_cast<int>(handle_));
  handle_ = -1;
  unlink(fresh_.c_str());
}

bool OutputFile::Create(const std::filesystem::path& path) {
  Discard();
  path_ = path;
  // The rename would replace a device or a FIFO (say /dev/stdout) with a file.
  struct stat info {};
  // stat() follows links, so a link to a device is refused as well. A path that does not exist yet
  // passes.
  if (stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    error_ = S_ISDIR(info.st_mode) ? SystemError(EISDIR) : "not a regular file";
    return false;
  }
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    fresh_ = FreshNameBeside(path, attempt);
    // O_EXCL refuses a name that exists, a link too, so nothing planted is followed.
    const int fd =
        open(fresh_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd >= 0) {
      handle_ = fd;
      return true;
    }
    // Only a taken name is worth another attempt; other errors, such as a missing folder, end the
    // loop with errno still set for the message below.
    if (errno != EEXIST) break;
  }
  error_ = SystemError(errno);
  return false;
}

bool OutputFile::Write(const void* data, size_t size) {
  return WriteAll(static_cast<int>(handle_), static_cast<const char*>(data), size, &error_);
}

// Needs a successful Create() before it. On failure the fresh file is removed and whatever stood
// at path_ is left as it was.
bool OutputFile::Commit() {
  const int fd = static_cast<int>(handle_);
  handle_ = -1;
  // close() can be the first call to report a failed write, so the rename waits for its result.
  if (close(fd) != 0) {
    error_ = SystemError(errno);
    unlink(fresh_.c_str());
    return false;
  }
  if (rename(fresh_.c_str(), path_.c_str()) != 0) {
    error_ = SystemError(errno);
    unlink(fresh_.c_str());
    return false;
  }
  return true;
}

bool FullFileName(const std::string& name, std::string* full, std::string* error) {
  if (!name.empty() && name[0] == '/') {
    *full = name;
    return true;
  }
  // With a null buffer getcwd() allocates one of the needed size, which must be released with
  // free().
  char* folder = getcwd(nullptr, 0);
  if (folder == nullptr) {
    *error = "cannot find the current folder: " + SystemError(errno);
    return false;
  }
  const std::string base = folder;
  std::free(folder);
  *full = base + (base.back() == '/' ? "" : "/") + name;
  return true;
}

bool WriteStandardOutput(const char* data, size_t size, std::string* error) {
  return WriteAll(STDOUT_FILENO, data, size, error);
}

// With SIGPIPE ignored, write() returns EPIPE, which WriteAll reports as an ordinary error.
void KeepRunningWithoutReader() { signal(SIGPIPE, SIG_IGN); }

}  // namespace inspect
