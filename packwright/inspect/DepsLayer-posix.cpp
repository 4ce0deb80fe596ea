#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "DepsLayer.h"

namespace inspect {

namespace {

constexpr mode_t kNewFileMode = 0666;  // narrowed by the umask

std::string SystemError() { return std::strerror(errno); }

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = write(fd, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return false;
    bytes.remove_prefix(static_cast<size_t>(put));
  }
  return true;
}

}  // namespace

bool FullFileName(const std::string& name, std::string* full, std::string* error) {
  if (!name.empty() && name[0] == '/') {
    *full = name;
    return true;
  }
  char* folder = getcwd(nullptr, 0);
  if (folder == nullptr) {
    *error = "cannot find the current folder: " + SystemError();
    return false;
  }
  const std::string base = folder;
  std::free(folder);
  *full = base + (base.back() == '/' ? "" : "/") + name;
  return true;
}

bool ReplaceFileWhole(const std::string& path, std::string_view bytes, std::string* error) {
  const std::string partial = path + "." + std::to_string(getpid()) + ".part";
  // O_NOFOLLOW: a link planted under the partial name is not written through.
  const int fd =
      open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, kNewFileMode);
  if (fd < 0) {
    *error = "cannot create " + partial + ": " + SystemError();
    return false;
  }
  const bool written = WriteAll(fd, bytes);
  if (!written) *error = "cannot write " + partial + ": " + SystemError();
  const bool closed = close(fd) == 0;
  if (written && !closed) *error = "cannot write " + partial + ": " + SystemError();
  if (written && closed && rename(partial.c_str(), path.c_str()) == 0) return true;
  if (written && closed) *error = "cannot rename " + partial + " to " + path + ": " + SystemError();
  unlink(partial.c_str());
  return false;
}

}  // namespace inspect
