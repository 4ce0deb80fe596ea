// stat, access and statx of the nodes: a node is a character device of the
// board kernel's numbers while its driver is present (its entry is in the
// folder), and missing otherwise. Descriptors the simulator opened are that
// device too.
#include "sim_stat.h"

#include <unistd.h>

SIM_STAT_PATH(stat, struct stat)
SIM_STAT_PATH(stat64, struct stat64)
SIM_LSTAT_PATH(lstat, stat, struct stat)
SIM_LSTAT_PATH(lstat64, stat64, struct stat64)
SIM_STAT_FD(fstat, struct stat)
SIM_STAT_FD(fstat64, struct stat64)
SIM_STAT_AT(fstatat, struct stat)
SIM_STAT_AT(fstatat64, struct stat64)


namespace {

template <typename St, typename F>
int xstat_path(const char *path, St *st, F real_call) {
  const sim_device *dev = sim_device_at(path);
  if (dev == nullptr) return real_call(path);
  int rc = sim_stat::on_entry(dev, real_call);
  if (rc == 0) sim_stat::as_node(st, dev);
  return rc;
}

template <typename F>
F resolve(std::atomic<F> &slot, const char *name) {
  if (slot.load() == nullptr) slot.store(sim_stat::real<F>(name));
  return slot.load();
}

// The permission bits an access mode asks for, of the node's owner (root on
// the board).
int access_node(const sim_device *dev, int mode) {
  using fn = int (*)(const char *, int);
  static std::atomic<fn> real{nullptr};
  fn f = resolve(real, "access");
  int rc = sim_stat::on_entry(dev, [&](const char *e) { return f(e, F_OK); });
  if (rc != 0) return rc;
  unsigned int want = 0;
  if ((mode & R_OK) != 0) want |= S_IRUSR;
  if ((mode & W_OK) != 0) want |= S_IWUSR;
  if ((mode & X_OK) != 0) want |= S_IXUSR;
  if ((dev->mode & want) != want) {
    errno = EACCES;
    return -1;
  }
  return 0;
}

}  // namespace

extern "C" {

int __xstat(int ver, const char *path, struct stat *st) {
  using fn = int (*)(int, const char *, struct stat *);
  static std::atomic<fn> real{nullptr};
  fn f = resolve(real, "__xstat");
  return xstat_path(path, st, [&](const char *p) { return f(ver, p, st); });
}

int __xstat64(int ver, const char *path, struct stat64 *st) {
  using fn = int (*)(int, const char *, struct stat64 *);
  static std::atomic<fn> real{nullptr};
  fn f = resolve(real, "__xstat64");
  return xstat_path(path, st, [&](const char *p) { return f(ver, p, st); });
}

int __lxstat(int ver, const char *path, struct stat *st) {
  using fn = int (*)(int, const char *, struct stat *);
  static std::atomic<fn> real{nullptr}, follow{nullptr};
  fn f = resolve(real, "__lxstat");
  fn g = resolve(follow, "__xstat");
  if (sim_device_at(path) == nullptr) return f(ver, path, st);
  return xstat_path(path, st, [&](const char *p) { return g(ver, p, st); });
}

int __lxstat64(int ver, const char *path, struct stat64 *st) {
  using fn = int (*)(int, const char *, struct stat64 *);
  static std::atomic<fn> real{nullptr}, follow{nullptr};
  fn f = resolve(real, "__lxstat64");
  fn g = resolve(follow, "__xstat64");
  if (sim_device_at(path) == nullptr) return f(ver, path, st);
  return xstat_path(path, st, [&](const char *p) { return g(ver, p, st); });
}

int __fxstat(int ver, int fd, struct stat *st) {
  using fn = int (*)(int, int, struct stat *);
  static std::atomic<fn> real{nullptr};
  int rc = resolve(real, "__fxstat")(ver, fd, st);
  if (rc == 0)
    if (const sim_device *dev = sim_device_of(fd)) sim_stat::as_node(st, dev);
  return rc;
}

int __fxstat64(int ver, int fd, struct stat64 *st) {
  using fn = int (*)(int, int, struct stat64 *);
  static std::atomic<fn> real{nullptr};
  int rc = resolve(real, "__fxstat64")(ver, fd, st);
  if (rc == 0)
    if (const sim_device *dev = sim_device_of(fd)) sim_stat::as_node(st, dev);
  return rc;
}

int statx(int dirfd, const char *path, int flags, unsigned int mask, struct statx *stx) {
  using fn = int (*)(int, const char *, int, unsigned int, struct statx *);
  static std::atomic<fn> real{nullptr};
  fn f = resolve(real, "statx");
  bool by_fd = false;
  const sim_device *dev = sim_stat::device_named(dirfd, path, flags, &by_fd);
  if (dev == nullptr) return f(dirfd, path, flags, mask, stx);
  int rc = by_fd ? f(dirfd, path, flags, mask, stx) : sim_stat::on_entry(dev, [&](const char *e) {
    return f(AT_FDCWD, e, flags & ~AT_SYMLINK_NOFOLLOW, mask, stx);
  });
  if (rc != 0) return rc;
  stx->stx_mode = static_cast<uint16_t>(S_IFCHR | dev->mode);
  stx->stx_rdev_major = dev->major;
  stx->stx_rdev_minor = dev->minor;
  stx->stx_size = 0;
  stx->stx_blocks = 0;
  stx->stx_blksize = 4096;
  stx->stx_nlink = 1;
  stx->stx_uid = 0;
  stx->stx_gid = 0;
  return 0;
}

int access(const char *path, int mode) {
  if (const sim_device *dev = sim_device_at(path)) return access_node(dev, mode);
  using fn = int (*)(const char *, int);
  static std::atomic<fn> real{nullptr};
  return resolve(real, "access")(path, mode);
}

int euidaccess(const char *path, int mode) {
  if (const sim_device *dev = sim_device_at(path)) return access_node(dev, mode);
  using fn = int (*)(const char *, int);
  static std::atomic<fn> real{nullptr};
  return resolve(real, "euidaccess")(path, mode);
}

int eaccess(const char *path, int mode) { return euidaccess(path, mode); }

int faccessat(int dirfd, const char *path, int mode, int flags) {
  if (const sim_device *dev = sim_device_at(path)) return access_node(dev, mode);
  using fn = int (*)(int, const char *, int, int);
  static std::atomic<fn> real{nullptr};
  return resolve(real, "faccessat")(dirfd, path, mode, flags);
}

}  // extern "C"
