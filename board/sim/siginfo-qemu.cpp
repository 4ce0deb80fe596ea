// Under qemu-user, which runs the ARM build of the simulator, a notification
// signal chosen with F_SETSIG reaches the program with si_fd 0. For a signal
// that one of the simulator's descriptors raises, si_fd is made that
// descriptor again: in what sigwaitinfo and sigtimedwait return, and in
// what a SA_SIGINFO handler gets (through the trampoline of sim_signals.cpp).
#include "core.h"

#include <dlfcn.h>
#include <signal.h>
#include <atomic>
#include <cstring>

namespace {

constexpr int max_fds = 4096;
constexpr int max_signals = 65;

// The signal F_SETSIG chose for each descriptor; 0 for none.
std::atomic<int> fd_signal[max_fds];

// Signals some descriptor raises.
std::atomic<bool> watched[max_signals];

using sigwait_fn = int (*)(const sigset_t *, siginfo_t *, const void *);

// The one simulator descriptor that raises `sig`, or -1.
int descriptor_of(int sig) {
  int found = -1;
  for (int fd = 0; fd < max_fds; ++fd) {
    if (fd_signal[fd].load(std::memory_order_relaxed) != sig || sim_device_of(fd) == nullptr)
      continue;
    if (found >= 0) return -1;
    found = fd;
  }
  return found;
}

void mend(siginfo_t *info) {
  if (info == nullptr || info->si_fd != 0 || info->si_code < POLL_IN || info->si_code > POLL_HUP)
    return;
  if (info->si_signo <= 0 || info->si_signo >= max_signals || !watched[info->si_signo]) return;
  int fd = descriptor_of(info->si_signo);
  if (fd >= 0) info->si_fd = fd;
}

int waited(sigwait_fn real, const sigset_t *set, siginfo_t *info, const void *timeout) {
  int sig = real(set, info, timeout);
  if (sig > 0) mend(info);
  return sig;
}

sigwait_fn real_wait(std::atomic<sigwait_fn> &slot, const char *name) {
  if (slot.load() == nullptr) slot.store(reinterpret_cast<sigwait_fn>(dlsym(RTLD_NEXT, name)));
  return slot.load();
}

}  // namespace

extern "C" {

void sim_notify_signal(int fd, int sig) {
  if (fd < 0 || fd >= max_fds || sig <= 0 || sig >= max_signals) return;
  fd_signal[fd].store(sig, std::memory_order_relaxed);
  watched[sig].store(true);
}

void sim_mend_siginfo(siginfo_t *info) { mend(info); }

int sigwaitinfo(const sigset_t *set, siginfo_t *info) {
  using fn = int (*)(const sigset_t *, siginfo_t *);
  static std::atomic<fn> real{nullptr};
  if (real.load() == nullptr) real.store(reinterpret_cast<fn>(dlsym(RTLD_NEXT, "sigwaitinfo")));
  int sig = real.load()(set, info);
  if (sig > 0) mend(info);
  return sig;
}

int sigtimedwait(const sigset_t *set, siginfo_t *info, const struct timespec *timeout) {
  static std::atomic<sigwait_fn> real{nullptr};
  return waited(real_wait(real, "sigtimedwait"), set, info, timeout);
}

// The 64-bit-time twin of 32-bit builds: the same siginfo.
int __sigtimedwait_time64(const sigset_t *set, siginfo_t *info, const void *timeout) {
  static std::atomic<sigwait_fn> real{nullptr};
  sigwait_fn f = real_wait(real, "__sigtimedwait_time64");
  return waited(f != nullptr ? f : real_wait(real, "sigtimedwait"), set, info, timeout);
}

}  // extern "C"
