// Lets a test make one thread creation fail: with DEVSIM_FAIL_THREAD=<n> set,
// the n-th pthread_create of the process returns EAGAIN, as it does when the
// system is out of threads.
#include <dlfcn.h>
#include <pthread.h>
#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace {
std::atomic<int> creations{0};
}

extern "C" int pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*start)(void *),
                              void *arg) {
  using create_fn = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
  static std::atomic<void *> slot{nullptr};
  void *p = slot.load(std::memory_order_acquire);
  if (p == nullptr) {
    p = dlsym(RTLD_NEXT, "pthread_create");
    slot.store(p, std::memory_order_release);
  }
  int n = creations.fetch_add(1) + 1;
  if (const char *fail = std::getenv("DEVSIM_FAIL_THREAD"); fail != nullptr && std::atoi(fail) == n)
    return EAGAIN;
  return reinterpret_cast<create_fn>(p)(thread, attr, start, arg);
}
