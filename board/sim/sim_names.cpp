// The names a program finds for the simulated nodes, as on the kernel: the
// link of a descriptor in /proc names its node, ttyname names the port's
// node (and, for a driver that is no terminal, fails as its request does),
// realpath of a present node is the node.
#include "core.h"
#include "sim.h"

#include "interpose.h"

#include <fcntl.h>
#include <limits.h>
#include <termios.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

using readlink_fn = ssize_t (*)(const char *, char *, size_t);
using readlinkat_fn = ssize_t (*)(int, const char *, char *, size_t);
using ttyname_fn = char *(*)(int);
using ttyname_r_fn = int (*)(int, char *, size_t);
using realpath_fn = char *(*)(const char *, char *);
using realpath_chk_fn = char *(*)(const char *, char *, size_t);

REAL(readlink, readlink_fn)
REAL(readlinkat, readlinkat_fn)
REAL(ttyname, ttyname_fn)
REAL(ttyname_r, ttyname_r_fn)
REAL(realpath, realpath_fn)
REAL(__realpath_chk, realpath_chk_fn)

__attribute__((constructor)) void resolve_real_calls() {
  real_readlink();
  real_readlinkat();
  real_ttyname();
  real_ttyname_r();
  real_realpath();
  real___realpath_chk();
}

// A present node's real path; null when `path` names none.
char *node_path(const char *path, char *resolved, bool *named) {
  const sim_device *dev = path != nullptr ? sim_device_at(path) : nullptr;
  char entry[4096];
  *named = dev != nullptr && sim_device_entry(dev, entry, sizeof entry) == 0 &&
           access(entry, F_OK) == 0;
  if (!*named) return nullptr;
  size_t len = std::strlen(path);
  if (len > 0 && path[len - 1] == '/') {
    errno = ENOTDIR;
    return nullptr;
  }
  if (resolved == nullptr) return strdup(dev->node);
  std::strcpy(resolved, dev->node);
  return resolved;
}

// The number after `prefix` at the start of `text`; -1 when there is none.
// `rest` gets what follows it.
long number_after(const char *text, const char *prefix, const char **rest) {
  size_t n = std::strlen(prefix);
  if (std::strncmp(text, prefix, n) != 0 || text[n] < '0' || text[n] > '9') return -1;
  char *end = nullptr;
  long v = std::strtol(text + n, &end, 10);
  *rest = end;
  return v;
}

// The descriptor that /proc/self/fd/N (or /proc/<own pid>/fd/N,
// /proc/thread-self/fd/N) names in this process; -1 for any other path.
int descriptor_link(const char *path) {
  const char *rest = nullptr;
  const char *fd_part = nullptr;
  if (std::strncmp(path, "/proc/self/fd/", 14) == 0) {
    fd_part = path + 13;
  } else if (std::strncmp(path, "/proc/thread-self/fd/", 21) == 0) {
    fd_part = path + 20;
  } else {
    long pid = number_after(path, "/proc/", &rest);
    if (pid != static_cast<long>(getpid()) || std::strncmp(rest, "/fd/", 4) != 0) return -1;
    fd_part = rest + 3;
  }
  long fd = number_after(fd_part, "/", &rest);
  if (fd < 0 || *rest != '\0' || fd > INT_MAX) return -1;
  return sim_device_of(static_cast<int>(fd)) != nullptr ? static_cast<int>(fd) : -1;
}

ssize_t node_link(int fd, char *buf, size_t size) {
  const char *node = sim_owner(fd)->node;
  size_t n = std::strlen(node);
  if (n > size) n = size;  // readlink cuts the name short, without a NUL
  std::memcpy(buf, node, n);
  return static_cast<ssize_t>(n);
}

// ttyname_r for a descriptor of the simulator: the port's node, or the
// driver's refusal of the terminal request.
int node_ttyname(int fd, char *buf, size_t size) {
  const sim_device *dev = sim_owner(fd);
  if (dev->tcgetattr == nullptr) {
    struct termios t;
    if (tcgetattr(fd, &t) != 0) return errno;
  }
  if (std::strlen(dev->node) + 1 > size) return ERANGE;
  std::strcpy(buf, dev->node);
  return 0;
}

}  // namespace

extern "C" {

ssize_t readlink(const char *path, char *buf, size_t size) {
  int fd = descriptor_link(path);
  if (fd >= 0) return node_link(fd, buf, size);
  return real_readlink()(path, buf, size);
}

ssize_t readlinkat(int dirfd, const char *path, char *buf, size_t size) {
  int fd = dirfd == AT_FDCWD || path[0] == '/' ? descriptor_link(path) : -1;
  if (fd >= 0) return node_link(fd, buf, size);
  return real_readlinkat()(dirfd, path, buf, size);
}

int ttyname_r(int fd, char *buf, size_t size) {
  if (sim_device_of(fd) != nullptr) return node_ttyname(fd, buf, size);
  return real_ttyname_r()(fd, buf, size);
}

char *ttyname(int fd) {
  static char name[64];
  if (sim_device_of(fd) == nullptr) return real_ttyname()(fd);
  int err = node_ttyname(fd, name, sizeof name);
  if (err != 0) {
    errno = err;
    return nullptr;
  }
  return name;
}

// A present node is its own real path (the simulator's nodes are no links).
char *realpath(const char *path, char *resolved) {
  bool named = false;
  char *found = node_path(path, resolved, &named);
  return named ? found : real_realpath()(path, resolved);
}

char *__realpath_chk(const char *path, char *resolved, size_t size) {
  bool named = false;
  char *found = node_path(path, resolved, &named);
  return named ? found : real___realpath_chk()(path, resolved, size);
}

}  // extern "C"
