// Copies to and from the program's memory that fail with EFAULT on a bad
// address, as a driver's copies do: the bytes go through a pipe, so the
// kernel (or qemu, for an ARM program) checks the program's addresses.
#include "sim.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

namespace {

// Pipes take at least this much without blocking.
constexpr size_t chunk = 4096;

// Moves `n` bytes from `from` to `to` through a fresh pipe. Returns 0,
// EFAULT when either side is a bad address, or the pipe's error.
int through_pipe(void *to, const void *from, size_t n) {
  if (n == 0) return 0;
  int saved = errno;
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) {
    int err = errno;
    errno = saved;
    return err;
  }
  int result = 0;
  auto *dst = static_cast<char *>(to);
  const auto *src = static_cast<const char *>(from);
  for (size_t done = 0; done < n && result == 0;) {
    size_t part = n - done < chunk ? n - done : chunk;
    ssize_t in = sim_real_write(p[1], src + done, part);
    if (in <= 0) {
      result = in < 0 ? errno : EFAULT;
      break;
    }
    for (ssize_t got = 0; got < in;) {
      ssize_t out = sim_real_read(p[0], dst + done + got, static_cast<size_t>(in - got));
      if (out <= 0) {
        result = out < 0 ? errno : EFAULT;
        break;
      }
      got += out;
    }
    done += static_cast<size_t>(in);
  }
  if (result == EINTR) result = EFAULT;
  sim_real_close(p[0]);
  sim_real_close(p[1]);
  errno = saved;
  return result;
}

}  // namespace

extern "C" int sim_copy_in(void *to, const void *from_user, size_t n) {
  if (from_user == nullptr && n > 0) return EFAULT;
  return through_pipe(to, from_user, n);
}

extern "C" int sim_copy_out(void *to_user, const void *from, size_t n) {
  if (to_user == nullptr && n > 0) return EFAULT;
  return through_pipe(to_user, from, n);
}
