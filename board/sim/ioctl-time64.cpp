// 32-bit builds with 64-bit time call this twin of ioctl; only built where the
// C library has it.
#include "core.h"

#include <dlfcn.h>
#include <atomic>
#include <cstdarg>

extern "C" int __ioctl_time64(int fd, unsigned long request, ...) {
  static std::atomic<void *> slot{nullptr};
  void *p = slot.load(std::memory_order_acquire);
  if (p == nullptr) {
    p = dlsym(RTLD_NEXT, "__ioctl_time64");
    slot.store(p, std::memory_order_release);
  }
  va_list ap;
  va_start(ap, request);
  void *arg = va_arg(ap, void *);
  va_end(ap);
  return sim_ioctl_common(fd, request, arg, reinterpret_cast<sim_ioctl_fn>(p));
}
