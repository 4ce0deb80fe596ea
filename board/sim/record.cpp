// The recorder: a preload library that passes every call on the drivers'
// nodes through to the real device and tells devsim --record what the
// driver answered, each before the call returns to the program: opens, the
// words reads took (and whether a word was there when the read began),
// requests with their results, words and how long the driver held them, zone
// requests with what went in and came back, the bytes the port gave reads and
// took from writes, and signals sent to it from outside that a handler of its
// own takes. The socket to tell it on is named by DEVSIM_RECORD; one
// connection a call, answered with one byte once devsim has taken what the
// program printed before.
#include "interpose.h"
#include "power_requests.h"

#include "../vellum/vellum_ioctl.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

constexpr int max_fds = 4096;

// The node behind each descriptor the program opened on one.
std::atomic<const char *> fd_node[max_fds];

constexpr const char *port_path = "/dev/ttyQV4";
const char *const nodes[] = {LOWPOWER_NODE, BACKCAR_NODE, VELLUM_NODE, port_path};
const char *const zone_path = nodes[2];

bool is_power(const char *node) { return node == nodes[0] || node == nodes[1]; }


REAL(open, open_fn)
REAL(open64, open_fn)
REAL(__open_2, open2_fn)
REAL(__open64_2, open2_fn)
REAL(openat, openat_fn)
REAL(openat64, openat_fn)
REAL(__openat_2, openat2_fn)
REAL(__openat64_2, openat2_fn)
REAL(close, close_fn)
REAL(ioctl, ioctl_fn)
REAL(__ioctl_time64, ioctl_fn)
REAL(read, read_fn)
using write_fn = ssize_t (*)(int, const void *, size_t);
REAL(write, write_fn)
REAL(__read_chk, read_chk_fn)
REAL(dup, dup_fn)
REAL(dup2, dup2_fn)
REAL(dup3, dup3_fn)
REAL(fcntl, fcntl_fn)
REAL(fcntl64, fcntl_fn)
REAL(__fcntl_time64, fcntl_fn)
using sigaction_fn = int (*)(int, const struct sigaction *, struct sigaction *);
REAL(sigaction, sigaction_fn)

// Looked up before main: a read may come from a signal handler.
__attribute__((constructor)) void resolve_real_calls() {
  real_open();
  real_open64();
  real___open_2();
  real___open64_2();
  real_openat();
  real_openat64();
  real___openat_2();
  real___openat64_2();
  real_close();
  real_ioctl();
  real___ioctl_time64();
  real_read();
  real_write();
  real___read_chk();
  real_dup();
  real_dup2();
  real_dup3();
  real_fcntl();
  real_fcntl64();
  real___fcntl_time64();
  real_sigaction();
}

const char *node_of_path(const char *path) {
  if (path == nullptr) return nullptr;
  for (const char *n : nodes)
    if (std::strcmp(n, path) == 0) return n;
  return nullptr;
}

const char *node_of(int fd) {
  if (fd < 0 || fd >= max_fds) return nullptr;
  return fd_node[fd].load(std::memory_order_acquire);
}

void set_node(int fd, const char *node) {
  if (fd >= 0 && fd < max_fds) fd_node[fd].store(node, std::memory_order_release);
}

// Text built by hand: it may run in a signal handler.
template <size_t N>
struct text_of {
  char buf[N];
  size_t len = 0;
  text_of &put(const char *s) {
    while (*s != '\0' && len + 1 < sizeof buf) buf[len++] = *s++;
    buf[len] = '\0';
    return *this;
  }
  text_of &num(long v) {
    char d[24];
    int n = 0;
    unsigned long u = v < 0 ? 0ul - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
    do {
      d[n++] = static_cast<char>('0' + u % 10);
      u /= 10;
    } while (u != 0);
    if (v < 0) put("-");
    while (n > 0) {
      char c[2] = {d[--n], '\0'};
      put(c);
    }
    return *this;
  }
  text_of &hex(unsigned long v) {
    char d[24];
    int n = 0;
    do {
      d[n++] = "0123456789abcdef"[v & 0xf];
      v >>= 4;
    } while (v != 0);
    put("0x");
    while (n > 0) {
      char c[2] = {d[--n], '\0'};
      put(c);
    }
    return *this;
  }
  // Bytes as two hex digits each, none between.
  text_of &bytes(const unsigned char *b, size_t n) {
    for (size_t i = 0; i < n && len + 3 < sizeof buf; ++i) {
      buf[len++] = "0123456789abcdef"[b[i] >> 4];
      buf[len++] = "0123456789abcdef"[b[i] & 0xf];
    }
    buf[len] = '\0';
    return *this;
  }
};
using text = text_of<256>;

// Tells devsim and waits until it has taken the line. Signals wait meanwhile.
template <size_t N>
void tell(const text_of<N> &t) {
  const char *path = std::getenv("DEVSIM_RECORD");
  if (path == nullptr || *path == '\0') return;
  int saved = errno;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (std::strlen(path) >= sizeof addr.sun_path) return;
  std::strcpy(addr.sun_path, path);
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  int s = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (s >= 0 && connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
      send(s, t.buf, t.len, MSG_NOSIGNAL) == static_cast<ssize_t>(t.len)) {
    char ack;
    ssize_t n;
    do {
      n = recv(s, &ack, sizeof ack, 0);
    } while (n < 0 && errno == EINTR);
  }
  if (s >= 0) real_close()(s);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = saved;
}

int opened(const char *node, int fd) {
  int err = errno;
  if (fd >= 0) set_node(fd, node);
  text t;
  t.put("open ").put(node + 5);
  if (fd >= 0)
    t.put(" result=ok");
  else
    t.put(" errno=").num(err);
  tell(t);
  errno = err;
  return fd;
}

std::atomic<long> read_ids{0};

// A read is told twice: when it begins (whether a word was there then) and
// when it returns, with what it took.
ssize_t recorded_read(const char *node, int fd, ssize_t (*call)(void *), void *ctx, void *buf) {
  long id = read_ids.fetch_add(1) + 1;
  pollfd p{fd, POLLIN, 0};
  bool ready = poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
  text begin;
  begin.put("begin ").put(node + 5).put(" id=").num(id).put(" ready=").num(ready ? 1 : 0);
  // Whether the main thread reads, which devsim's wait blocked watches.
  if (syscall(SYS_gettid) == getpid()) begin.put(" main=1");
  tell(begin);
  ssize_t n = call(ctx);
  int err = errno;
  text t;
  t.put("read ").put(node + 5).put(" id=").num(id).put(" result=").num(n);
  if (n < 0) t.put(" errno=").num(err);
  if (n == 4) {
    int32_t word;
    std::memcpy(&word, buf, sizeof word);
    t.put(" word=").num(word);
  }
  tell(t);
  errno = err;
  return n;
}

// Copies `n` bytes the program's `from` may not hold: false for a bad
// address, as the kernel finds it (through a pipe of its own).
bool copy_checked(void *to, const void *from, size_t n) {
  if (n == 0) return true;
  if (from == nullptr) return false;
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return false;
  bool ok = real_write()(p[1], from, n) == static_cast<ssize_t>(n) &&
            real_read()(p[0], to, n) == static_cast<ssize_t>(n);
  real_close()(p[0]);
  real_close()(p[1]);
  return ok;
}

// The most bytes of a zone area or a port transfer told at once.
constexpr size_t told_bytes = 1024;

// A zone request is told when it returns: its result, the first in-words,
// and what came back of a read (the byte count the driver stored, else the
// whole out-buffer).
int zone_request(int rc, unsigned long request, void *arg) {
  int err = errno;
  text_of<2 * told_bytes + 160> t;
  t.put("zone vlm req=").hex(static_cast<unsigned int>(request)).put(" result=").num(rc);
  if (rc < 0) t.put(" errno=").num(err);
  WIN32_IOCTL_DATA rec;
  if (copy_checked(&rec, arg, sizeof rec)) {
    unsigned char in[8];
    size_t n_in = rec.InSize < 0 ? 0 : static_cast<size_t>(rec.InSize);
    if (n_in > sizeof in) n_in = sizeof in;
    if (n_in > 0 && copy_checked(in, rec.pInBuf, n_in)) t.put(" in=").bytes(in, n_in);
    const unsigned int r = static_cast<unsigned int>(request);
    const bool reads = r == IOCTL_VELLUM_READ || r == IOCTL_VELLUM_READ_BINARY ||
                       r == IOCTL_VELLUM_READ_RESERVED || r == IOCTL_VELLUM_READ_INFO;
    u32 count = 0;
    size_t n_out = rec.OutSize < 0 ? 0 : static_cast<size_t>(rec.OutSize);
    if (rec.pBytesReturned != nullptr && copy_checked(&count, rec.pBytesReturned, sizeof count) &&
        count <= n_out)
      n_out = count;
    if (n_out > told_bytes) n_out = told_bytes;
    unsigned char out[told_bytes];
    if (rc >= 0 && reads && copy_checked(out, rec.pOutBuf, n_out)) t.put(" out=").bytes(out, n_out);
  }
  tell(t);
  errno = err;
  return rc;
}

// A read's or a write's bytes on the port, as `kind` (port or wrote).
ssize_t port_call(const char *kind, ssize_t n, const void *buf) {
  int err = errno;
  const unsigned char *b = static_cast<const unsigned char *>(buf);
  for (ssize_t at = 0; n > 0 && at < n; at += static_cast<ssize_t>(told_bytes)) {
    size_t part = static_cast<size_t>(n - at) < told_bytes ? static_cast<size_t>(n - at)
                                                            : told_bytes;
    text_of<2 * told_bytes + 64> t;
    t.put(kind).put(" ttyQV4 data=").bytes(b + at, part);
    tell(t);
  }
  errno = err;
  return n;
}

long now_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// A request is told when it returns, with how long the driver took over it.
int recorded_ioctl(ioctl_fn real, int fd, unsigned long request, void *arg) {
  const char *node = node_of(fd);
  if (node == zone_path) return zone_request(real(fd, request, arg), request, arg);
  if (node == nullptr || !is_power(node)) return real(fd, request, arg);
  long began = now_ms();
  int rc = real(fd, request, arg);
  int err = errno;
  long took = now_ms() - began;
  unsigned int number = static_cast<unsigned int>(request);
  text t;
  t.put("request ").put(node + 5).put(" req=").hex(number).put(" took=").num(took);
  t.put(" result=").num(rc);
  if (rc < 0) t.put(" errno=").num(err);
  if (sim_power_arg_kind(node, number) == SIM_ARG_WORD && rc >= 0 && arg != nullptr) {
    uint32_t word;
    std::memcpy(&word, arg, sizeof word);
    t.put(" word=").hex(word);
  }
  tell(t);
  errno = err;
  return rc;
}

struct read_args {
  read_fn fn;
  int fd;
  void *buf;
  size_t count;
};

ssize_t plain_read(void *ctx) {
  auto *a = static_cast<read_args *>(ctx);
  return a->fn(a->fd, a->buf, a->count);
}

int copied(int fd, int copy) {
  if (copy >= 0 && copy != fd) set_node(copy, node_of(fd));
  return copy;
}

// Signals from outside: each handler the program installs is called through
// a trampoline that tells devsim of a signal another process sent first.
constexpr int max_signals = 65;
struct sigaction program_action[max_signals];
std::atomic<bool> wrapped[max_signals];
std::atomic_flag action_lock = ATOMIC_FLAG_INIT;

struct locked {
  locked() {
    while (action_lock.test_and_set(std::memory_order_acquire)) {
    }
  }
  ~locked() { action_lock.clear(std::memory_order_release); }
};


bool from_outside(const siginfo_t *info) {
  return info != nullptr && (info->si_code == SI_USER || info->si_code == SI_QUEUE ||
                             info->si_code == SI_TKILL) &&
         info->si_pid != getpid();
}

void trampoline(int sig, siginfo_t *info, void *context) {
  if (from_outside(info)) {
    text t;
    t.put("signal program number=").num(sig);
    tell(t);
  }
  struct sigaction a = program_action[sig];
  if ((a.sa_flags & SA_RESETHAND) != 0) {
    program_action[sig].sa_handler = SIG_DFL;
    program_action[sig].sa_flags &= ~SA_SIGINFO;
  }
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
  if (wrapped[sig]) before = program_action[sig];
  if (act == nullptr) {
    if (old != nullptr) *old = before;
    return 0;
  }
  bool handler = (act->sa_flags & SA_SIGINFO) != 0
                     ? act->sa_sigaction != nullptr
                     : act->sa_handler != SIG_DFL && act->sa_handler != SIG_IGN;
  int rc;
  if (handler) {
    struct sigaction through = *act;
    through.sa_flags |= SA_SIGINFO;
    through.sa_sigaction = trampoline;
    program_action[sig] = *act;
    rc = real_sigaction()(sig, &through, nullptr);
    if (rc == 0) wrapped[sig] = true;
  } else {
    rc = real_sigaction()(sig, act, nullptr);
    if (rc == 0) wrapped[sig] = false;
  }
  if (rc == 0 && old != nullptr) *old = before;
  return rc;
}

}  // namespace

extern "C" {

int sigaction(int sig, const struct sigaction *act, struct sigaction *old) {
  return set_action(sig, act, old);
}

// signal() as the C library has it: the handler stays, calls restart.
sighandler_t signal(int sig, sighandler_t handler) {
  struct sigaction act, old;
  std::memset(&act, 0, sizeof act);
  act.sa_handler = handler;
  sigemptyset(&act.sa_mask);
  sigaddset(&act.sa_mask, sig);
  act.sa_flags = SA_RESTART;
  if (set_action(sig, &act, &old) != 0) return SIG_ERR;
  return old.sa_handler;  // shares its place with sa_sigaction
}

#define OPEN_BODY(call)                                   \
  do {                                                    \
    const char *node = node_of_path(path);                \
    int fd = call;                                        \
    return node != nullptr ? opened(node, fd) : fd;       \
  } while (0)

int open(const char *path, int flags, ...) {
  mode_t mode = 0;
  TAKE_OPEN_MODE(flags, mode);
  OPEN_BODY(real_open()(path, flags, mode));
}
int open64(const char *path, int flags, ...) {
  mode_t mode = 0;
  TAKE_OPEN_MODE(flags, mode);
  OPEN_BODY(real_open64()(path, flags, mode));
}
int __open_2(const char *path, int flags) { OPEN_BODY(real___open_2()(path, flags)); }
int __open64_2(const char *path, int flags) { OPEN_BODY(real___open64_2()(path, flags)); }
int openat(int dirfd, const char *path, int flags, ...) {
  mode_t mode = 0;
  TAKE_OPEN_MODE(flags, mode);
  OPEN_BODY(real_openat()(dirfd, path, flags, mode));
}
int openat64(int dirfd, const char *path, int flags, ...) {
  mode_t mode = 0;
  TAKE_OPEN_MODE(flags, mode);
  OPEN_BODY(real_openat64()(dirfd, path, flags, mode));
}
int __openat_2(int dirfd, const char *path, int flags) {
  OPEN_BODY(real___openat_2()(dirfd, path, flags));
}
int __openat64_2(int dirfd, const char *path, int flags) {
  OPEN_BODY(real___openat64_2()(dirfd, path, flags));
}

int close(int fd) {
  set_node(fd, nullptr);
  return real_close()(fd);
}

int dup(int fd) { return copied(fd, real_dup()(fd)); }
int dup2(int fd, int copy) {
  int rc = real_dup2()(fd, copy);
  if (rc >= 0 && fd != copy) set_node(copy, node_of(fd));
  return rc;
}
int dup3(int fd, int copy, int flags) {
  int rc = real_dup3()(fd, copy, flags);
  if (rc >= 0) set_node(copy, node_of(fd));
  return rc;
}

static int fcntl_common(fcntl_fn real, int fd, int cmd, void *arg) {
  int rc = real(fd, cmd, arg);
  if (rc >= 0 && (cmd == F_DUPFD || cmd == F_DUPFD_CLOEXEC)) copied(fd, rc);
  return rc;
}

int fcntl(int fd, int cmd, ...) {
  FCNTL_ARG(cmd, arg);
  return fcntl_common(real_fcntl(), fd, cmd, arg);
}
int fcntl64(int fd, int cmd, ...) {
  FCNTL_ARG(cmd, arg);
  return fcntl_common(real_fcntl64(), fd, cmd, arg);
}
int __fcntl_time64(int fd, int cmd, ...) {
  FCNTL_ARG(cmd, arg);
  fcntl_fn real = real___fcntl_time64();
  return fcntl_common(real != nullptr ? real : real_fcntl64(), fd, cmd, arg);
}

ssize_t read(int fd, void *buf, size_t count) {
  const char *node = node_of(fd);
  if (node == port_path) return port_call("port", real_read()(fd, buf, count), buf);
  if (node == nullptr || !is_power(node)) return real_read()(fd, buf, count);
  read_args a{real_read(), fd, buf, count};
  return recorded_read(node, fd, plain_read, &a, buf);
}

ssize_t __read_chk(int fd, void *buf, size_t count, size_t buflen) {
  const char *node = node_of(fd);
  if (node == port_path && count <= buflen)
    return port_call("port", real_read()(fd, buf, count), buf);
  if (node == nullptr || !is_power(node) || count > buflen)
    return real___read_chk()(fd, buf, count, buflen);
  read_args a{real_read(), fd, buf, count};
  return recorded_read(node, fd, plain_read, &a, buf);
}

ssize_t write(int fd, const void *buf, size_t count) {
  ssize_t n = real_write()(fd, buf, count);
  if (node_of(fd) != port_path) return n;
  return port_call("wrote", n, buf);
}

int ioctl(int fd, unsigned long request, ...) {
  va_list ap;
  va_start(ap, request);
  void *arg = va_arg(ap, void *);
  va_end(ap);
  return recorded_ioctl(real_ioctl(), fd, request, arg);
}

int __ioctl_time64(int fd, unsigned long request, ...) {
  va_list ap;
  va_start(ap, request);
  void *arg = va_arg(ap, void *);
  va_end(ap);
  ioctl_fn real = real___ioctl_time64();
  return recorded_ioctl(real != nullptr ? real : real_ioctl(), fd, request, arg);
}

}  // extern "C"
