// The program's signal handlers, each called through a trampoline that notes
// which handler ran first, and whether it asked for SA_RESTART: a driver's
// wait that a signal cuts short is made again when the kernel would restart
// the call. sigaction shows the program's own action.
#include "core.h"

#include <dlfcn.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <atomic>
#include <cerrno>

namespace {

constexpr int max_signals = 65;

struct sigaction program_action[max_signals];
std::atomic_flag action_lock = ATOMIC_FLAG_INIT;

struct locked {
  locked() {
    while (action_lock.test_and_set(std::memory_order_acquire)) {
    }
  }
  ~locked() { action_lock.clear(std::memory_order_release); }
};

// The first handler that ran on this thread since the last reset.
__attribute__((tls_model("initial-exec"))) thread_local int first_handled = SIM_NO_HANDLER;
__attribute__((tls_model("initial-exec"))) thread_local int waits_on = -1;

using sigaction_fn = int (*)(int, const struct sigaction *, struct sigaction *);

sigaction_fn real_sigaction() {
  static std::atomic<sigaction_fn> f{nullptr};
  if (f.load() == nullptr) f.store(reinterpret_cast<sigaction_fn>(dlsym(RTLD_NEXT, "sigaction")));
  return f.load();
}

bool is_handler(const struct sigaction &a) {
  return a.sa_handler != SIG_DFL && a.sa_handler != SIG_IGN && a.sa_handler != nullptr;
}

void trampoline(int sig, siginfo_t *info, void *context) {
  struct sigaction a = program_action[sig];
  if (first_handled == SIM_NO_HANDLER) {
    first_handled = (a.sa_flags & SA_RESTART) != 0 ? SIM_RESTART_HANDLER : SIM_PLAIN_HANDLER;
    if (waits_on >= 0) {
      int saved = errno;
      timeval now{0, 1};
      setsockopt(waits_on, SOL_SOCKET, SO_RCVTIMEO, &now, sizeof now);
      errno = saved;
    }
  }
  if ((a.sa_flags & SA_RESETHAND) != 0) {
    program_action[sig].sa_handler = SIG_DFL;
    program_action[sig].sa_flags &= ~SA_SIGINFO;
  }
  if (!is_handler(a)) return;
  sim_mend_siginfo(info);
  if ((a.sa_flags & SA_SIGINFO) != 0)
    a.sa_sigaction(sig, info, context);
  else
    a.sa_handler(sig);
}

int set_action(int sig, const struct sigaction *act, struct sigaction *old) {
  if (sig <= 0 || sig >= max_signals) return real_sigaction()(sig, act, old);
  locked l;
  struct sigaction before;
  if (real_sigaction()(sig, nullptr, &before) != 0) return -1;
  if (before.sa_sigaction != trampoline) program_action[sig] = before;
  if (act == nullptr) {
    if (old != nullptr) *old = program_action[sig];
    return 0;
  }
  int rc;
  if (is_handler(*act)) {
    struct sigaction through = *act;
    through.sa_flags |= SA_SIGINFO;
    through.sa_sigaction = trampoline;
    rc = real_sigaction()(sig, &through, nullptr);
  } else {
    rc = real_sigaction()(sig, act, nullptr);
  }
  if (rc != 0) return rc;
  if (old != nullptr) *old = program_action[sig];
  program_action[sig] = *act;
  return 0;
}

// signal(), as the C library makes it: BSD's keeps the handler, blocks the
// signal while it runs and restarts calls; System V's does neither.
sighandler_t set_handler(int sig, sighandler_t handler, int flags) {
  if (handler == SIG_ERR || sig <= 0 || sig >= max_signals) {
    errno = EINVAL;
    return SIG_ERR;
  }
  struct sigaction act = {};
  struct sigaction old = {};
  act.sa_handler = handler;
  sigemptyset(&act.sa_mask);
  if ((flags & SA_NODEFER) == 0) sigaddset(&act.sa_mask, sig);
  act.sa_flags = flags;
  if (set_action(sig, &act, &old) != 0) return SIG_ERR;
  return old.sa_handler;
}

}  // namespace

extern "C" {

void sim_handlers_reset(void) { first_handled = SIM_NO_HANDLER; }

void sim_wait_on(int fd) { waits_on = fd; }

int sim_handler_ran(void) { return first_handled; }

int sigaction(int sig, const struct sigaction *act, struct sigaction *old) {
  return set_action(sig, act, old);
}

sighandler_t signal(int sig, sighandler_t handler) { return set_handler(sig, handler, SA_RESTART); }

sighandler_t bsd_signal(int sig, sighandler_t handler) {
  return set_handler(sig, handler, SA_RESTART);
}

sighandler_t sysv_signal(int sig, sighandler_t handler) {
  return set_handler(sig, handler, SA_RESETHAND | SA_NODEFER);
}

sighandler_t __sysv_signal(int sig, sighandler_t handler) {
  return set_handler(sig, handler, SA_RESETHAND | SA_NODEFER);
}

}  // extern "C"
