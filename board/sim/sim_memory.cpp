// The calls on a device's memory: mmap of a descriptor a device opened, and
// fsync, which a display takes as "show what was drawn". The board's own
// drivers have neither: mmap fails with ENODEV, fsync with EINVAL.
#include "sim.h"

#include "interpose.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace {

// A mapping or sync call is matched by descriptor to the device that opened it, then goes to that
// device's hook, is refused for a fixed_position device without one, or reaches the real call. The
// hooks come from a table that only grows: entries are added at the end and none is removed, so
// lookups take no lock.
constexpr int max_hooks = 8;
// Holds the callers' pointers, not copies, so each registered struct must stay alive and in place.
const sim_memory_hooks *hooks[max_hooks];
std::atomic<int> hook_count{0};

// Null both for a descriptor no device owns and for a device that registered no hooks; if a device
// registered twice, the first entry wins.
const sim_memory_hooks *hooks_for(int fd) {
  const sim_device *dev = sim_owner(fd);
  if (dev == nullptr) return nullptr;
  const int n = hook_count.load(std::memory_order_acquire);
  for (int i = 0; i < n; ++i)
    if (hooks[i]->dev == dev) return hooks[i];
  return nullptr;
}

using mmap_fn = void *(*)(void *, size_t, int, int, int, off_t);
using mmap64_fn = void *(*)(void *, size_t, int, int, int, off64_t);
using fsync_fn = int (*)(int);

REAL(mmap, mmap_fn)
REAL(mmap64, mmap64_fn)
REAL(fsync, fsync_fn)
REAL(fdatasync, fsync_fn)

// Before main: fsync may come from a signal handler.
__attribute__((constructor)) void resolve_memory_calls() {
  real_mmap();
  real_mmap64();
  real_fsync();
  real_fdatasync();
}

void *mapped(void *addr, size_t length, int prot, int flags, int fd, long long offset,
             bool wide) {
  // An anonymous mapping ignores its descriptor, so a number that happens to belong to a device
  // must not divert it.
  const sim_memory_hooks *h = (flags & MAP_ANONYMOUS) ? nullptr : hooks_for(fd);
  if (h != nullptr && h->mmap != nullptr) return h->mmap(addr, length, prot, flags, fd, offset);
  const sim_device *dev = (flags & MAP_ANONYMOUS) ? nullptr : sim_owner(fd);
  // Tested after the hook, so a fixed_position device can still offer mmap by registering one.
  if (dev != nullptr && dev->fixed_position) {
    errno = ENODEV;
    return MAP_FAILED;
  }
  if (wide) return real_mmap64()(addr, length, prot, flags, fd, static_cast<off64_t>(offset));
  return real_mmap()(addr, length, prot, flags, fd, static_cast<off_t>(offset));
}

// fsync and fdatasync share the device's one hook; `real` matters only when neither hook nor
// refusal applies.
int synced(int fd, fsync_fn real) {
  const sim_memory_hooks *h = hooks_for(fd);
  if (h != nullptr && h->fsync != nullptr) return h->fsync(fd);
  const sim_device *dev = sim_owner(fd);
  if (dev != nullptr && dev->fixed_position) {
    errno = EINVAL;
    return -1;
  }
  return real(fd);
}

}  // namespace

extern "C" {

void sim_register_memory(const struct sim_memory_hooks *h) {
  const int n = hook_count.load(std::memory_order_relaxed);
  // With 8 slots, the ninth registration finds n == 8 and aborts rather than write past the table.
  if (n >= max_hooks) std::abort();
  hooks[n] = h;
  // Stored after the slot is filled; the release pairs with the acquire in hooks_for, so a reader
  // that sees the new count also sees the pointer. Registrations must not run concurrently, or two
  // could take the same slot.
  hook_count.store(n + 1, std::memory_order_release);
}

void *sim_real_mmap(void *addr, size_t length, int prot, int flags, int fd, long long offset) {
  return real_mmap64()(addr, length, prot, flags, fd, static_cast<off64_t>(offset));
}

int sim_real_fsync(int fd) { return real_fsync()(fd); }

void *mmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset) {
  return mapped(addr, length, prot, flags, fd, offset, false);
}

void *mmap64(void *addr, size_t length, int prot, int flags, int fd, off64_t offset) {
  return mapped(addr, length, prot, flags, fd, offset, true);
}

int fsync(int fd) { return synced(fd, real_fsync()); }

int fdatasync(int fd) { return synced(fd, real_fdatasync()); }

}  // extern "C"
