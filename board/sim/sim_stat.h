// Inside the preload library: stat and access of the nodes, shared by the
// unit of the plain calls and the one of their 64-bit-time twins.
#pragma once

#include "core.h"
#include "sim.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace sim_stat {

// Resolved on first use; stat is not called from signal handlers.
template <typename F>
F real(const char *name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// What the kernel says of a node, over what the entry's own stat said: its
// times and inode stay, the rest is the character device's.
template <typename St>
void as_node(St *st, const sim_device *dev) {
  st->st_mode = S_IFCHR | dev->mode;
  st->st_rdev = makedev(dev->major, dev->minor);
  st->st_size = 0;
  st->st_blocks = 0;
  st->st_blksize = 4096;
  st->st_nlink = 1;
  st->st_uid = 0;
  st->st_gid = 0;
}

// The device behind `path` as a stat of `dirfd` and `path` with `flags` names
// it: an absolute node path, or the empty path of a node's descriptor.
inline const sim_device *device_named(int dirfd, const char *path, int flags, bool *by_fd) {
  *by_fd = false;
  if (path == nullptr) return nullptr;
  if (path[0] == '\0' && (flags & AT_EMPTY_PATH) != 0) {
    *by_fd = true;
    return sim_device_of(dirfd);
  }
  return sim_device_at(path);
}

// Runs `stat_entry(entry)` on the folder entry of `dev`, following links.
template <typename F>
int on_entry(const sim_device *dev, F stat_entry) {
  char entry[4096];
  if (sim_device_entry(dev, entry, sizeof entry) != 0) {
    errno = ENAMETOOLONG;
    return -1;
  }
  return stat_entry(entry);
}

}  // namespace sim_stat

// A path stat call NAME(PATH, BUF) of buffer type ST, with its real twin.
#define SIM_STAT_PATH(NAME, ST)                                                          \
  extern "C" int NAME(const char *path, ST *st) {                                       \
    using fn = int (*)(const char *, ST *);                                              \
    static std::atomic<fn> real{nullptr};                                                \
    if (real.load() == nullptr) real.store(sim_stat::real<fn>(#NAME));                   \
    const sim_device *dev = sim_device_at(path);                                         \
    if (dev == nullptr) return real.load()(path, st);                                    \
    int rc = sim_stat::on_entry(dev, [&](const char *e) { return real.load()(e, st); }); \
    if (rc == 0) sim_stat::as_node(st, dev);                                             \
    return rc;                                                                           \
  }

// A lstat call: the entry of a port is a link, the node is not.
#define SIM_LSTAT_PATH(NAME, STAT_NAME, ST)                                      \
  extern "C" int NAME(const char *path, ST *st) {                               \
    using fn = int (*)(const char *, ST *);                                      \
    static std::atomic<fn> real{nullptr};                                        \
    static std::atomic<fn> follow{nullptr};                                      \
    if (real.load() == nullptr) real.store(sim_stat::real<fn>(#NAME));           \
    if (follow.load() == nullptr) follow.store(sim_stat::real<fn>(#STAT_NAME));  \
    const sim_device *dev = sim_device_at(path);                                 \
    if (dev == nullptr) return real.load()(path, st);                            \
    int rc = sim_stat::on_entry(dev, [&](const char *e) { return follow.load()(e, st); }); \
    if (rc == 0) sim_stat::as_node(st, dev);                                     \
    return rc;                                                                   \
  }

#define SIM_STAT_FD(NAME, ST)                             \
  extern "C" int NAME(int fd, ST *st) {                   \
    using fn = int (*)(int, ST *);                        \
    static std::atomic<fn> real{nullptr};                 \
    if (real.load() == nullptr) real.store(sim_stat::real<fn>(#NAME)); \
    int rc = real.load()(fd, st);                         \
    if (rc == 0)                                          \
      if (const sim_device *dev = sim_device_of(fd)) sim_stat::as_node(st, dev); \
    return rc;                                            \
  }

#define SIM_STAT_AT(NAME, ST)                                                                 \
  extern "C" int NAME(int dirfd, const char *path, ST *st, int flags) {                      \
    using fn = int (*)(int, const char *, ST *, int);                                         \
    static std::atomic<fn> real{nullptr};                                                     \
    if (real.load() == nullptr) real.store(sim_stat::real<fn>(#NAME));                        \
    bool by_fd = false;                                                                       \
    const sim_device *dev = sim_stat::device_named(dirfd, path, flags, &by_fd);               \
    if (dev == nullptr) return real.load()(dirfd, path, st, flags);                           \
    int rc = by_fd ? real.load()(dirfd, path, st, flags)                                      \
                   : sim_stat::on_entry(dev, [&](const char *e) {                             \
                       return real.load()(AT_FDCWD, e, st, flags & ~AT_SYMLINK_NOFOLLOW);     \
                     });                                                                      \
    if (rc == 0) sim_stat::as_node(st, dev);                                                  \
    return rc;                                                                                \
  }
