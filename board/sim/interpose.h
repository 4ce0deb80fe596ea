// What the preload libraries (the simulator and the recorder) share to stand
// in for the C library's calls: the next definition of each call, looked up
// once, and the optional arguments of open and fcntl.
#pragma once

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>
#include <atomic>
#include <cstdarg>

namespace {

template <typename F>
F real_fn(std::atomic<void *> &slot, const char *name) {
  void *p = slot.load(std::memory_order_acquire);
  if (p == nullptr) {
    p = dlsym(RTLD_NEXT, name);
    slot.store(p, std::memory_order_release);
  }
  return reinterpret_cast<F>(p);
}

// real_NAME(): the definition of NAME after this library's.
#define REAL(name, type)                      \
  type real_##name() {                        \
    static std::atomic<void *> slot{nullptr}; \
    return real_fn<type>(slot, #name);        \
  }

using open_fn = int (*)(const char *, int, ...);
using openat_fn = int (*)(int, const char *, int, ...);
using open2_fn = int (*)(const char *, int);
using openat2_fn = int (*)(int, const char *, int);
using close_fn = int (*)(int);
using ioctl_fn = int (*)(int, unsigned long, ...);
using read_fn = ssize_t (*)(int, void *, size_t);
using read_chk_fn = ssize_t (*)(int, void *, size_t, size_t);
using dup_fn = int (*)(int);
using dup2_fn = int (*)(int, int);
using dup3_fn = int (*)(int, int, int);
using fcntl_fn = int (*)(int, int, ...);

// Whether an open call carries a mode: only when it may create a file.
inline bool needs_mode(int flags) {
  if ((flags & O_CREAT) != 0) return true;
#ifdef O_TMPFILE
  if ((flags & O_TMPFILE) == O_TMPFILE) return true;
#endif
  return false;
}

}  // namespace

// The mode argument of an open call, when it has one.
#define TAKE_OPEN_MODE(flags, mode) \
  do {                              \
    if (needs_mode(flags)) {        \
      va_list ap;                   \
      va_start(ap, flags);          \
      mode = va_arg(ap, mode_t);    \
      va_end(ap);                   \
    }                               \
  } while (0)

// fcntl's argument: an int or a pointer, passed on as it came.
#define FCNTL_ARG(cmd, arg)   \
  void *arg;                  \
  do {                        \
    va_list ap;               \
    va_start(ap, cmd);        \
    arg = va_arg(ap, void *); \
    va_end(ap);               \
  } while (0)
