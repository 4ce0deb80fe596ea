// Seeks, positioned and vector reads and writes, and the calls of files with
// a size, on the nodes of the board's own drivers, as their kernel drivers
// give them: each node keeps its position at 0 (lseek says 0), a positioned
// read is a read of the driver, a vector read reads the driver once per
// buffer until one comes back short, a read (write) of a descriptor not
// opened for it fails with EBADF and one the driver does not serve with
// EINVAL (the zone serves neither: its entry is a plain file the program
// must not reach, nor truncate, allocate or send from). Other descriptors,
// the port's included, get the real calls.
#include "sim.h"

#include "interpose.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/uio.h>
#include <unistd.h>
#include <cerrno>

namespace {

using lseek_fn = off_t (*)(int, off_t, int);
using lseek64_fn = off64_t (*)(int, off64_t, int);
using pread_fn = ssize_t (*)(int, void *, size_t, off_t);
using pread64_fn = ssize_t (*)(int, void *, size_t, off64_t);
using pwrite_fn = ssize_t (*)(int, const void *, size_t, off_t);
using pwrite64_fn = ssize_t (*)(int, const void *, size_t, off64_t);
using pread_chk_fn = ssize_t (*)(int, void *, size_t, off_t, size_t);
using pread64_chk_fn = ssize_t (*)(int, void *, size_t, off64_t, size_t);
using vec_fn = ssize_t (*)(int, const struct iovec *, int);
using pvec_fn = ssize_t (*)(int, const struct iovec *, int, off_t);
using pvec64_fn = ssize_t (*)(int, const struct iovec *, int, off64_t);
using truncate_fn = int (*)(int, off_t);
using truncate64_fn = int (*)(int, off64_t);
using fallocate_fn = int (*)(int, int, off_t, off_t);
using fallocate64_fn = int (*)(int, int, off64_t, off64_t);
using sendfile_fn = ssize_t (*)(int, int, off_t *, size_t);
using sendfile64_fn = ssize_t (*)(int, int, off64_t *, size_t);

REAL(lseek, lseek_fn)
REAL(lseek64, lseek64_fn)
REAL(pread, pread_fn)
REAL(pread64, pread64_fn)
REAL(__pread_chk, pread_chk_fn)
REAL(__pread64_chk, pread64_chk_fn)
REAL(pwrite, pwrite_fn)
REAL(pwrite64, pwrite64_fn)
REAL(readv, vec_fn)
REAL(writev, vec_fn)
REAL(preadv, pvec_fn)
REAL(preadv64, pvec64_fn)
REAL(pwritev, pvec_fn)
REAL(pwritev64, pvec64_fn)
REAL(ftruncate, truncate_fn)
REAL(ftruncate64, truncate64_fn)
REAL(fallocate, fallocate_fn)
REAL(fallocate64, fallocate64_fn)
REAL(sendfile, sendfile_fn)
REAL(sendfile64, sendfile64_fn)

__attribute__((constructor)) void resolve_real_calls() {
  real_lseek();
  real_lseek64();
  real_pread();
  real_pread64();
  real___pread_chk();
  real___pread64_chk();
  real_pwrite();
  real_pwrite64();
  real_readv();
  real_writev();
  real_preadv();
  real_preadv64();
  real_pwritev();
  real_pwritev64();
  real_ftruncate();
  real_ftruncate64();
  real_fallocate();
  real_fallocate64();
  real_sendfile();
  real_sendfile64();
}

// The device of `fd` when it is a node kept at position 0, else null.
const sim_device *fixed(int fd) {
  const sim_device *dev = sim_owner(fd);
  return dev != nullptr && dev->fixed_position ? dev : nullptr;
}

int failed(int err) {
  errno = err;
  return -1;
}

ssize_t read_node(const sim_device *dev, int fd, void *buf, size_t count) {
  if (sim_refused_read(fd)) return -1;
  return dev->read(fd, buf, count);
}

ssize_t write_node(const sim_device *dev, int fd, const void *buf, size_t count) {
  if (sim_refused_write(fd)) return -1;
  return dev->write(fd, buf, count);
}

// One driver read per buffer, as the kernel does for a driver that reads
// one buffer at a time: the first failure is the result only when nothing
// was read before it.
ssize_t readv_node(const sim_device *dev, int fd, const struct iovec *iov, int n) {
  if (sim_refused_read(fd)) return -1;
  if (n < 0) {
    errno = EINVAL;
    return -1;
  }
  ssize_t total = 0;
  for (int i = 0; i < n; ++i) {
    if (iov[i].iov_len == 0) continue;
    ssize_t got = dev->read(fd, iov[i].iov_base, iov[i].iov_len);
    if (got < 0) return total > 0 ? total : -1;
    total += got;
    if (static_cast<size_t>(got) != iov[i].iov_len) break;
  }
  return total;
}

}  // namespace

extern "C" {

ssize_t sim_real_pread(int fd, void *buf, size_t count, long long at) {
  return real_pread64()(fd, buf, count, at);
}
ssize_t sim_real_pwrite(int fd, const void *buf, size_t count, long long at) {
  return real_pwrite64()(fd, buf, count, at);
}

off_t lseek(int fd, off_t offset, int whence) {
  if (fixed(fd) != nullptr) return 0;
  return real_lseek()(fd, offset, whence);
}

off64_t lseek64(int fd, off64_t offset, int whence) {
  if (fixed(fd) != nullptr) return 0;
  return real_lseek64()(fd, offset, whence);
}

ssize_t pread(int fd, void *buf, size_t count, off_t at) {
  if (const sim_device *dev = fixed(fd)) return read_node(dev, fd, buf, count);
  return real_pread()(fd, buf, count, at);
}

ssize_t pread64(int fd, void *buf, size_t count, off64_t at) {
  if (const sim_device *dev = fixed(fd)) return read_node(dev, fd, buf, count);
  return real_pread64()(fd, buf, count, at);
}

ssize_t __pread_chk(int fd, void *buf, size_t count, off_t at, size_t buflen) {
  if (const sim_device *dev = fixed(fd)) return read_node(dev, fd, buf, count);
  return real___pread_chk()(fd, buf, count, at, buflen);
}

ssize_t __pread64_chk(int fd, void *buf, size_t count, off64_t at, size_t buflen) {
  if (const sim_device *dev = fixed(fd)) return read_node(dev, fd, buf, count);
  return real___pread64_chk()(fd, buf, count, at, buflen);
}

ssize_t pwrite(int fd, const void *buf, size_t count, off_t at) {
  if (const sim_device *dev = fixed(fd)) return write_node(dev, fd, buf, count);
  return real_pwrite()(fd, buf, count, at);
}

ssize_t pwrite64(int fd, const void *buf, size_t count, off64_t at) {
  if (const sim_device *dev = fixed(fd)) return write_node(dev, fd, buf, count);
  return real_pwrite64()(fd, buf, count, at);
}

ssize_t readv(int fd, const struct iovec *iov, int n) {
  if (const sim_device *dev = fixed(fd)) return readv_node(dev, fd, iov, n);
  return real_readv()(fd, iov, n);
}

ssize_t preadv(int fd, const struct iovec *iov, int n, off_t at) {
  if (const sim_device *dev = fixed(fd)) return readv_node(dev, fd, iov, n);
  return real_preadv()(fd, iov, n, at);
}

ssize_t preadv64(int fd, const struct iovec *iov, int n, off64_t at) {
  if (const sim_device *dev = fixed(fd)) return readv_node(dev, fd, iov, n);
  return real_preadv64()(fd, iov, n, at);
}

// No fixed device takes writes, so none gets here unrefused.
ssize_t writev(int fd, const struct iovec *iov, int n) {
  if (sim_refused_write(fd)) return -1;
  return real_writev()(fd, iov, n);
}

ssize_t pwritev(int fd, const struct iovec *iov, int n, off_t at) {
  if (sim_refused_write(fd)) return -1;
  return real_pwritev()(fd, iov, n, at);
}

ssize_t pwritev64(int fd, const struct iovec *iov, int n, off64_t at) {
  if (sim_refused_write(fd)) return -1;
  return real_pwritev64()(fd, iov, n, at);
}

// A node has no size: truncating fails with EINVAL, allocating with EBADF
// for a descriptor not opened for writing, else ENODEV; nothing is sent
// from or to one.
int ftruncate(int fd, off_t length) {
  if (fixed(fd) != nullptr) return failed(EINVAL);
  return real_ftruncate()(fd, length);
}

int ftruncate64(int fd, off64_t length) {
  if (fixed(fd) != nullptr) return failed(EINVAL);
  return real_ftruncate64()(fd, length);
}

int fallocate(int fd, int mode, off_t at, off_t length) {
  if (fixed(fd) != nullptr) return failed(sim_access_of(fd) == O_RDONLY ? EBADF : ENODEV);
  return real_fallocate()(fd, mode, at, length);
}

int fallocate64(int fd, int mode, off64_t at, off64_t length) {
  if (fixed(fd) != nullptr) return failed(sim_access_of(fd) == O_RDONLY ? EBADF : ENODEV);
  return real_fallocate64()(fd, mode, at, length);
}

ssize_t sendfile(int out, int in, off_t *at, size_t count) {
  if (fixed(in) != nullptr || fixed(out) != nullptr) return failed(EINVAL);
  return real_sendfile()(out, in, at, count);
}

ssize_t sendfile64(int out, int in, off64_t *at, size_t count) {
  if (fixed(in) != nullptr || fixed(out) != nullptr) return failed(EINVAL);
  return real_sendfile64()(out, in, at, count);
}

}  // extern "C"
