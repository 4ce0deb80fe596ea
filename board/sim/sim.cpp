// Core of the preload library: interposes the calls a board program makes on
// its device nodes, maps each registered node into the simulator folder and
// routes calls on the descriptors it opened to the device's hooks. Every other
// call goes straight to the real function.
#include "sim.h"
#include "interpose.h"

#include "control.h"
#include "core.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int max_devices = 16;
constexpr int max_fds = 4096;

const sim_device *devices[max_devices];
std::atomic<int> device_count{0};

// Each open of a node, shared by the descriptors dup and fcntl copy from
// it: its device and how many descriptors refer to it.
struct open_file {
  std::atomic<const sim_device *> dev{nullptr};
  std::atomic<int> refs{0};
  // Its access mode, and O_LARGEFILE where a 32-bit program's open asked
  // for large files, as F_GETFL shows them on the board's kernel.
  std::atomic<int> status{O_RDWR};
};
constexpr int max_files = 256;
open_file files[max_files];

// The open behind each descriptor, as its index + 1; 0 for descriptors the
// simulator did not open.
std::atomic<int> fd_file[max_fds];

std::atomic<const char *> folder{nullptr};

using write_fn = ssize_t (*)(int, const void *, size_t);
using tcsetattr_fn = int (*)(int, int, const struct termios *);
using tcgetattr_fn = int (*)(int, struct termios *);
using fopen_fn = FILE *(*)(const char *, const char *);
using fclose_fn = int (*)(FILE *);
using fd_fn = int (*)(int);
using tcflush_fn = int (*)(int, int);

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
REAL(read, read_fn)
REAL(__read_chk, read_chk_fn)
REAL(write, write_fn)
REAL(tcsetattr, tcsetattr_fn)
REAL(tcgetattr, tcgetattr_fn)
REAL(isatty, fd_fn)
REAL(tcflush, tcflush_fn)
REAL(tcdrain, fd_fn)
REAL(dup, dup_fn)
REAL(dup2, dup2_fn)
REAL(dup3, dup3_fn)
REAL(fcntl, fcntl_fn)
REAL(fcntl64, fcntl_fn)
REAL(__fcntl_time64, fcntl_fn)
REAL(fopen, fopen_fn)
REAL(fopen64, fopen_fn)
REAL(fclose, fclose_fn)

// Looked up before main: a program's first read or close may come from a
// signal handler, which must not enter the dynamic linker.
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
  real_read();
  real___read_chk();
  real_write();
  real_tcsetattr();
  real_tcgetattr();
  real_isatty();
  real_tcflush();
  real_tcdrain();
  real_dup();
  real_dup2();
  real_dup3();
  real_fcntl();
  real_fcntl64();
  real___fcntl_time64();
}

// `path` as the kernel walks it, without symbolic links: no empty or "."
// parts, each ".." taking the part before it. False when it does not fit.
bool walked(const char *path, char *out, size_t size) {
  size_t len = 0;
  for (const char *p = path; *p != '\0';) {
    while (*p == '/') ++p;
    const char *end = p;
    while (*end != '\0' && *end != '/') ++end;
    size_t part = static_cast<size_t>(end - p);
    if (part == 2 && p[0] == '.' && p[1] == '.') {
      while (len > 0 && out[len - 1] != '/') --len;
      if (len > 0) --len;
    } else if (part > 0 && !(part == 1 && p[0] == '.')) {
      if (len + 1 + part + 1 > size) return false;
      out[len++] = '/';
      std::memcpy(out + len, p, part);
      len += part;
    }
    p = end;
  }
  if (len == 0) out[len++] = '/';
  out[len] = '\0';
  return true;
}

const sim_device *device_for_path(const char *path) {
  if (path == nullptr || sim_dir() == nullptr) return nullptr;
  char full[256];
  if (!walked(path, full, sizeof full)) return nullptr;
  int n = device_count.load(std::memory_order_acquire);
  for (int i = 0; i < n; ++i)
    if (std::strcmp(devices[i]->node, full) == 0) return devices[i];
  return nullptr;
}

// The device behind `path` taken from the folder `dirfd` names (AT_FDCWD:
// the working folder), as the kernel resolves it: a relative path names a
// node only from /dev.
const sim_device *device_at(int dirfd, const char *path) {
  if (path == nullptr || sim_dir() == nullptr) return nullptr;
  if (path[0] == '/') return device_for_path(path);
  char base[4096];
  if (dirfd == AT_FDCWD) {
    if (getcwd(base, sizeof base) == nullptr) return nullptr;
  } else {
    char link[32] = "/proc/self/fd/";
    char digits[12];
    int n = 0;
    for (unsigned v = static_cast<unsigned>(dirfd); n == 0 || v != 0; v /= 10)
      digits[n++] = static_cast<char>('0' + v % 10);
    char *p = link + std::strlen(link);
    while (n > 0) *p++ = digits[--n];
    *p = '\0';
    ssize_t len = readlink(link, base, sizeof base - 1);
    if (len <= 0) return nullptr;
    base[len] = '\0';
  }
  if (std::strcmp(base, "/dev") != 0) return nullptr;
  while (path[0] == '.' && path[1] == '/') path += 2;
  char full[512] = "/dev/";
  if (std::strlen(path) + 6 > sizeof full) return nullptr;
  std::strcat(full, path);
  return device_for_path(full);
}

const sim_device *owner(int fd) {
  if (fd < 0 || fd >= max_fds) return nullptr;
  int f = fd_file[fd].load(std::memory_order_acquire);
  return f != 0 ? files[f - 1].dev.load(std::memory_order_acquire) : nullptr;
}

// A new open of `dev` for the descriptor `fd`. False when every slot is taken.
void drop_file(int fd);

bool add_file(int fd, const sim_device *dev) {
  // A descriptor closed behind the simulator's back held this number.
  drop_file(fd);
  for (int i = 0; i < max_files; ++i) {
    const sim_device *none = nullptr;
    if (files[i].dev.compare_exchange_strong(none, dev, std::memory_order_acq_rel)) {
      files[i].refs.store(1, std::memory_order_release);
      fd_file[fd].store(i + 1, std::memory_order_release);
      return true;
    }
  }
  return false;
}

// `copy` now refers to the open behind `fd` too (after dup, dup2, F_DUPFD).
void share_file(int fd, int copy) {
  if (fd < 0 || fd >= max_fds || copy < 0 || copy >= max_fds || copy == fd) return;
  int f = fd_file[fd].load(std::memory_order_acquire);
  if (f == 0) return;
  files[f - 1].refs.fetch_add(1, std::memory_order_acq_rel);
  fd_file[copy].store(f, std::memory_order_release);
}

// Takes `fd` off its open before the descriptor is really closed; returns
// the open's index + 1, or 0.
int take_file(int fd) {
  if (fd < 0 || fd >= max_fds) return 0;
  return fd_file[fd].exchange(0, std::memory_order_acq_rel);
}

// One descriptor fewer on the open `f` (from take_file): the last one closes
// it, as the driver's release comes on the kernel. Called once the
// descriptor is really closed, so the driver of a power node has seen its
// socket close by the time the note comes.
void put_file(int f, int fd) {
  if (f == 0) return;
  open_file &file = files[f - 1];
  if (file.refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  const sim_device *dev = file.dev.load(std::memory_order_acquire);
  if (dev->close != nullptr) dev->close(fd);
  sim_note(dev->node, "close");
  file.dev.store(nullptr, std::memory_order_release);
}

void drop_file(int fd) { put_file(take_file(fd), fd); }

// Writes the path of the folder entry that stands for `dev`, followed by "."
// and `suffix` when there is one. False when it does not fit in `size`.
bool entry_path(const sim_device *dev, const char *suffix, char *out, size_t size) {
  const char *dir = sim_dir();
  const char *base = std::strrchr(dev->node, '/');
  base = base != nullptr ? base + 1 : dev->node;
  size_t dlen = std::strlen(dir);
  size_t blen = std::strlen(base);
  size_t slen = suffix != nullptr ? 1 + std::strlen(suffix) : 0;
  if (dlen + 1 + blen + slen + 1 > size) return false;
  char *p = out;
  std::memcpy(p, dir, dlen);
  p += dlen;
  *p++ = '/';
  std::memcpy(p, base, blen);
  p += blen;
  if (suffix != nullptr) {
    *p++ = '.';
    std::memcpy(p, suffix, slen - 1);
    p += slen - 1;
  }
  *p = '\0';
  return true;
}

extern "C" bool notes_wanted();

// Writes `v` in hex at `p`; returns the end.
char *put_hex(char *p, unsigned long v) {
  char digits[2 * sizeof v];
  int n = 0;
  do {
    digits[n++] = "0123456789abcdef"[v & 0xf];
    v >>= 4;
  } while (v != 0);
  while (n > 0) *p++ = digits[--n];
  return p;
}

char *put_text(char *p, const char *text) {
  while (*text != '\0') *p++ = *text++;
  return p;
}

// "open flags=0x<hex> result=ok|errno=<hex>", by hand: it may run in a
// signal handler.
void note_open(const sim_device *dev, int flags, int fd) {
  if (!notes_wanted()) return;
  int saved = errno;
  char text[64];
  char *p = put_text(text, "open flags=0x");
  p = put_hex(p, static_cast<unsigned>(flags));
  if (fd >= 0) {
    p = put_text(p, " result=ok");
  } else {
    p = put_text(p, " errno=0x");
    p = put_hex(p, static_cast<unsigned>(saved));
  }
  *p = '\0';
  sim_note(dev->node, text);
  errno = saved;
}

// The open calls for large files of a 32-bit build open with O_LARGEFILE.
constexpr int wide_open = sizeof(off_t) < sizeof(off64_t) ? O_LARGEFILE : 0;

// Opens the folder entry that stands for `dev` and records the descriptor;
// `wide`: O_LARGEFILE if the program's open call is one for large files.
int open_device(const sim_device *dev, int flags, mode_t mode, int wide = 0) {
  char entry[4096];
  if (!entry_path(dev, nullptr, entry, sizeof entry)) {
    errno = ENAMETOOLONG;
    return -1;
  }

  int fd = dev->open != nullptr ? dev->open(entry, flags)
                                : sim_real_open(entry, sim_entry_flags(flags), mode);
  if (fd >= max_fds) {
    sim_real_close(fd);
    fd = -1;
    errno = EMFILE;
  }
  if (fd >= 0 && !add_file(fd, dev)) {
    sim_real_close(fd);
    fd = -1;
    errno = ENFILE;
  }
  if (fd >= 0)
    files[fd_file[fd].load(std::memory_order_acquire) - 1].status.store((flags & O_ACCMODE) | wide,
                                                                        std::memory_order_release);
  note_open(dev, dev->fixed_position ? sim_driver_flags(flags) : flags, fd);
  return fd;
}

// An open of a present node that the kernel settles before the driver: a
// path to an O_PATH descriptor (no open of the driver), a node that is no
// folder (O_DIRECTORY, a slash after its name), one that exists already
// (O_CREAT with O_EXCL). -2 when the driver is to open it.
int settled_open(const sim_device *dev, const char *path, int flags) {
  char entry[4096];
  if (!entry_path(dev, nullptr, entry, sizeof entry) || access(entry, F_OK) != 0) return -2;
  size_t len = std::strlen(path);
  bool folder = (flags & O_DIRECTORY) != 0 || (len > 0 && path[len - 1] == '/');
  if ((flags & O_PATH) != 0 && !folder)
    return sim_real_open(entry, O_PATH | (flags & O_CLOEXEC), 0);
  if (folder) {
    errno = ENOTDIR;
    return -1;
  }
  if ((flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL)) {
    errno = EEXIST;
    return -1;
  }
  return -2;
}

int open_node(const sim_device *dev, const char *path, int flags, mode_t mode, int wide = 0) {
  int fd = settled_open(dev, path, flags);
  return fd != -2 ? fd : open_device(dev, flags, mode, wide);
}

// The open flags an fopen mode stands for, or -1 for a mode fopen refuses.
int fopen_flags(const char *mode) {
  int flags;
  switch (mode[0]) {
    case 'r':
      flags = O_RDONLY;
      break;
    case 'w':
      flags = O_WRONLY | O_CREAT | O_TRUNC;
      break;
    case 'a':
      flags = O_WRONLY | O_CREAT | O_APPEND;
      break;
    default:
      return -1;
  }
  for (const char *m = mode + 1; *m != '\0' && *m != ','; ++m) {
    if (*m == '+') flags = (flags & ~O_ACCMODE) | O_RDWR;
    if (*m == 'e') flags |= O_CLOEXEC;
    if (*m == 'x') flags |= O_EXCL;
  }
  return flags;
}

// fopen of a node: the C library's own open would miss the simulator.
FILE *fopen_device(const sim_device *dev, const char *mode, int wide) {
  int flags = fopen_flags(mode);
  if (flags < 0) {
    errno = EINVAL;
    return nullptr;
  }
  int fd = open_device(dev, flags, 0666, wide);
  if (fd < 0) return nullptr;
  FILE *f = fdopen(fd, mode);
  if (f == nullptr) {
    int saved = errno;
    close(fd);
    errno = saved;
  }
  return f;
}

// Whether the descriptor `fd` (with `st`, its fstat) is the open of the
// entry `entry`: a connection to the driver's socket there, the zone's file,
// or the port's terminal.
bool is_open_of(int fd, const struct stat &st, const char *entry) {
  if (S_ISSOCK(st.st_mode)) {
    sockaddr_un peer{};
    socklen_t len = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &len) != 0 ||
        peer.sun_family != AF_UNIX)
      return false;
    peer.sun_path[sizeof peer.sun_path - 1] = '\0';
    return std::strcmp(peer.sun_path, entry) == 0;
  }
  struct stat there;
  if (::stat(entry, &there) != 0) return false;
  if (S_ISCHR(st.st_mode)) return S_ISCHR(there.st_mode) && st.st_rdev == there.st_rdev;
  return st.st_dev == there.st_dev && st.st_ino == there.st_ino;
}

// Descriptors of the nodes kept across exec are the devices' again, as a
// kernel's descriptors stay its driver's. Runs after the devices registered.
__attribute__((constructor(200))) void adopt_kept_descriptors() {
  if (sim_dir() == nullptr) return;
  int n = device_count.load(std::memory_order_acquire);
  const sim_device *kept = nullptr;
  for (int fd = 0; fd < 256; ++fd) {
    struct stat st;
    if (fcntl(fd, F_GETFD) < 0 || fstat(fd, &st) != 0) continue;
    for (int i = 0; i < n; ++i) {
      char entry[4096];
      if (entry_path(devices[i], nullptr, entry, sizeof entry) && is_open_of(fd, st, entry)) {
        add_file(fd, devices[i]);
        kept = devices[i];
        break;
      }
    }
  }
  // An image that kept a node's descriptor follows an exec, which may have
  // closed others.
  if (kept != nullptr) sim_note(kept->node, SIM_IMAGE_NOTE);
}

}  // namespace

extern "C" {

void sim_register(const struct sim_device *dev) {
  int n = device_count.load(std::memory_order_relaxed);
  if (n >= max_devices) std::abort();
  devices[n] = dev;
  device_count.store(n + 1, std::memory_order_release);
}

const char *sim_dir(void) {
  const char *d = folder.load(std::memory_order_acquire);
  if (d == nullptr) {
    d = std::getenv(SIM_DIR_ENV);
    if (d == nullptr || *d == '\0') return nullptr;
    folder.store(d, std::memory_order_release);
  }
  return d;
}

int sim_entry_flags(int flags) { return flags & ~(O_CREAT | O_EXCL | O_TRUNC); }

int sim_driver_flags(int flags) { return flags & ~O_CLOEXEC; }

int sim_entry_of(int fd, const char *suffix, char *out, size_t size) {
  const sim_device *dev = owner(fd);
  if (dev == nullptr || sim_dir() == nullptr || !entry_path(dev, suffix, out, size)) return -1;
  return 0;
}

const struct sim_device *sim_device_of(int fd) { return owner(fd); }

const struct sim_device *sim_device_at(const char *path) { return device_at(AT_FDCWD, path); }

const struct sim_device *sim_device_at_fd(int dirfd, const char *path) {
  return device_at(dirfd, path);
}

int sim_device_entry(const struct sim_device *dev, char *out, size_t size) {
  return entry_path(dev, nullptr, out, size) ? 0 : -1;
}

ssize_t sim_read_side(int fd, const char *suffix, char *buf, size_t size) {
  const sim_device *dev = owner(fd);
  char path[4096];
  if (dev == nullptr || sim_dir() == nullptr || !entry_path(dev, suffix, path, sizeof path))
    return -1;
  int side = sim_real_open(path, O_RDONLY, 0);
  if (side < 0) return -1;
  ssize_t n = sim_real_read(side, buf, size - 1);
  sim_real_close(side);
  if (n < 0) n = 0;
  buf[n] = '\0';
  return n;
}

int sim_real_open(const char *path, int flags, mode_t mode) {
  return real_open()(path, flags, mode);
}
int sim_real_ioctl(int fd, unsigned long request, void *arg) {
  return real_ioctl()(fd, request, arg);
}
ssize_t sim_real_read(int fd, void *buf, size_t count) { return real_read()(fd, buf, count); }
ssize_t sim_real_write(int fd, const void *buf, size_t count) {
  return real_write()(fd, buf, count);
}
int sim_real_tcsetattr(int fd, int action, const struct termios *t) {
  return real_tcsetattr()(fd, action, t);
}
int sim_real_tcgetattr(int fd, struct termios *t) { return real_tcgetattr()(fd, t); }
int sim_real_close(int fd) { return real_close()(fd); }

const struct sim_device *sim_owner(int fd) { return owner(fd); }

int sim_access_of(int fd) {
  if (fd < 0 || fd >= max_fds) return -1;
  int f = fd_file[fd].load(std::memory_order_acquire);
  return f != 0 ? files[f - 1].status.load(std::memory_order_acquire) & O_ACCMODE : -1;
}

int sim_status_of(int fd) {
  if (fd < 0 || fd >= max_fds) return 0;
  int f = fd_file[fd].load(std::memory_order_acquire);
  return f != 0 ? files[f - 1].status.load(std::memory_order_acquire) : 0;
}

int sim_refused_read(int fd) {
  const sim_device *dev = owner(fd);
  if (dev == nullptr || !dev->fixed_position) return 0;
  if (sim_access_of(fd) == O_WRONLY) {
    errno = EBADF;
    return 1;
  }
  if (dev->read == nullptr) {
    errno = EINVAL;
    return 1;
  }
  return 0;
}

int sim_refused_write(int fd) {
  const sim_device *dev = owner(fd);
  if (dev == nullptr || !dev->fixed_position) return 0;
  if (sim_access_of(fd) == O_RDONLY) {
    errno = EBADF;
    return 1;
  }
  if (dev->write == nullptr) {
    errno = EINVAL;
    return 1;
  }
  return 0;
}

namespace {

// One message to the control channel and its reply; see sim_control_call.
int control_call(const void *message, size_t size, struct sim_reply *reply) {
  const char *dir = sim_dir();
  if (dir == nullptr) {
    errno = ENOENT;
    return -1;
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  size_t dlen = std::strlen(dir);
  size_t elen = std::strlen(SIM_CONTROL_ENTRY);
  if (dlen + 1 + elen + 1 > sizeof addr.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(addr.sun_path, dir, dlen);
  addr.sun_path[dlen] = '/';
  std::memcpy(addr.sun_path + dlen + 1, SIM_CONTROL_ENTRY, elen + 1);

  // A driver that answers at once is not interrupted by a signal: signals
  // wait until the answer is in. Only once the driver says it sleeps on the
  // call may a signal cut the wait short, as an interruptible driver wait.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  int rc = -1;
  int s = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (s >= 0 && connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
      send(s, message, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size)) {
    ssize_t n = recv(s, reply, sizeof *reply, 0);
    if (n == 1 && *reinterpret_cast<const char *>(reply) == SIM_HELD_NOTE) {
      // The wait takes signals. With a receive timeout it is never restarted
      // behind the caller's back: a stop ends it too, as it ends a kernel
      // driver's wait. A handler that ran before the wait began cut it short.
      timeval week{7 * 24 * 3600, 0};
      setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &week, sizeof week);
      sim_handlers_reset();
      sim_wait_on(s);
      pthread_sigmask(SIG_SETMASK, &old, nullptr);
      n = -1;
      errno = EINTR;
      while (sim_handler_ran() == SIM_NO_HANDLER) {
        n = recv(s, reply, sizeof *reply, 0);
        if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) break;
      }
      pthread_sigmask(SIG_BLOCK, &all, nullptr);
      sim_wait_on(-1);
      if (n < 0 && sim_handler_ran() != SIM_NO_HANDLER) errno = EINTR;
      if (n < 0 && errno == EINTR) {
        // A signal: the call is given up once the driver has seen it go, as
        // a kernel driver's wait ends before the call returns; an answer
        // that came first is the call's.
        int saved = errno;
        shutdown(s, SHUT_WR);
        n = recv(s, reply, sizeof *reply, 0);
        if (n != static_cast<ssize_t>(sizeof *reply)) {
          n = -1;
          errno = saved;
        }
      }
    }
    if (n == static_cast<ssize_t>(sizeof *reply))
      rc = 0;
    else if (n >= 0)
      errno = EIO;  // the harness went away without answering
  }
  int saved = errno;
  if (s >= 0) sim_real_close(s);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = saved;
  return rc;
}

// Whether the folder asks for notes; looked up once.
bool notes_wanted() {
  static std::atomic<int> wanted{-1};
  int w = wanted.load(std::memory_order_acquire);
  if (w < 0) {
    char path[4096];
    const char *dir = sim_dir();
    size_t dlen = dir != nullptr ? std::strlen(dir) : 0;
    size_t elen = std::strlen(SIM_NOTES_ENTRY);
    w = 0;
    if (dir != nullptr && dlen + 1 + elen + 1 <= sizeof path) {
      std::memcpy(path, dir, dlen);
      path[dlen] = '/';
      std::memcpy(path + dlen + 1, SIM_NOTES_ENTRY, elen + 1);
      w = access(path, F_OK) == 0 ? 1 : 0;
    }
    wanted.store(w, std::memory_order_release);
  }
  return w == 1;
}

}  // namespace

int sim_control_call(const struct sim_call *call, struct sim_reply *reply) {
  return control_call(call, sizeof *call, reply);
}

int sim_notes_wanted(void) { return notes_wanted() ? 1 : 0; }

void sim_note(const char *node, const char *text) {
  if (!notes_wanted()) return;
  int saved = errno;
  char message[sizeof(sim_call) + SIM_NOTE_MAX];
  sim_call call{};
  call.kind = SIM_CALL_NOTE;
  call.pid = getpid();
  const char *base = std::strrchr(node, '/');
  base = base != nullptr ? base + 1 : node;
  std::strncpy(call.node, base, sizeof call.node - 1);
  size_t len = std::strlen(text);
  if (len > SIM_NOTE_MAX - 1) len = SIM_NOTE_MAX - 1;
  std::memcpy(message, &call, sizeof call);
  std::memcpy(message + sizeof call, text, len);
  message[sizeof call + len] = '\0';
  sim_reply reply{};
  control_call(message, sizeof call + len + 1, &reply);
  errno = saved;
}

// ---- interposed calls ----

int open(const char *path, int flags, ...) {
  mode_t mode = 0;
  TAKE_OPEN_MODE(flags, mode);
  if (const sim_device *dev = device_at(AT_FDCWD, path)) return open_node(dev, path, flags, mode);
  return real_open()(path, flags, mode);
}

int open64(const char *path, int flags, ...) {
  mode_t mode = 0;
  TAKE_OPEN_MODE(flags, mode);
  if (const sim_device *dev = device_at(AT_FDCWD, path))
    return open_node(dev, path, flags, mode, wide_open);
  return real_open64()(path, flags, mode);
}

int __open_2(const char *path, int flags) {
  if (const sim_device *dev = device_at(AT_FDCWD, path)) return open_node(dev, path, flags, 0);
  return real___open_2()(path, flags);
}

int __open64_2(const char *path, int flags) {
  if (const sim_device *dev = device_at(AT_FDCWD, path))
    return open_node(dev, path, flags, 0, wide_open);
  return real___open64_2()(path, flags);
}

// A relative path names a node from /dev only.
int openat(int dirfd, const char *path, int flags, ...) {
  mode_t mode = 0;
  TAKE_OPEN_MODE(flags, mode);
  if (const sim_device *dev = device_at(dirfd, path)) return open_node(dev, path, flags, mode);
  return real_openat()(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char *path, int flags, ...) {
  mode_t mode = 0;
  TAKE_OPEN_MODE(flags, mode);
  if (const sim_device *dev = device_at(dirfd, path))
    return open_node(dev, path, flags, mode, wide_open);
  return real_openat64()(dirfd, path, flags, mode);
}

int __openat_2(int dirfd, const char *path, int flags) {
  if (const sim_device *dev = device_at(dirfd, path)) return open_node(dev, path, flags, 0);
  return real___openat_2()(dirfd, path, flags);
}

int __openat64_2(int dirfd, const char *path, int flags) {
  if (const sim_device *dev = device_at(dirfd, path))
    return open_node(dev, path, flags, 0, wide_open);
  return real___openat64_2()(dirfd, path, flags);
}

int close(int fd) {
  int f = take_file(fd);
  int saved = errno;
  int rc = real_close()(fd);
  int err = errno;
  put_file(f, fd);
  errno = rc == 0 ? saved : err;
  return rc;
}

FILE *fopen(const char *path, const char *mode) {
  if (const sim_device *dev = device_at(AT_FDCWD, path)) return fopen_device(dev, mode, 0);
  return real_fopen()(path, mode);
}

FILE *fopen64(const char *path, const char *mode) {
  if (const sim_device *dev = device_at(AT_FDCWD, path)) return fopen_device(dev, mode, wide_open);
  return real_fopen64()(path, mode);
}

// The C library closes a stream's descriptor without calling close.
int fclose(FILE *stream) {
  int fd = stream != nullptr ? fileno(stream) : -1;
  int f = take_file(fd);
  int rc = real_fclose()(stream);
  put_file(f, fd);
  return rc;
}

// Copies of a descriptor share its open, as on the kernel: requests through
// them reach the device, and only the last close closes it.
int dup(int fd) {
  int copy = real_dup()(fd);
  if (copy >= 0) share_file(fd, copy);
  return copy;
}

int dup2(int fd, int copy) {
  if (fd == copy || owner(fd) == nullptr) {
    int rc = real_dup2()(fd, copy);
    if (rc >= 0 && fd != copy) drop_file(copy);
    return rc;
  }
  int rc = real_dup2()(fd, copy);
  if (rc >= 0) {
    drop_file(copy);
    share_file(fd, copy);
  }
  return rc;
}

int dup3(int fd, int copy, int flags) {
  int rc = real_dup3()(fd, copy, flags);
  if (rc >= 0) {
    drop_file(copy);
    share_file(fd, copy);
  }
  return rc;
}

// fcntl and its 64-bit twins: F_DUPFD and F_DUPFD_CLOEXEC make copies; the
// argument is an int or a pointer, passed on as it came.
static int fcntl_common(fcntl_fn real, int fd, int cmd, void *arg) {
  int rc = real(fd, cmd, arg);
  // A power node's socket is read-write whatever the open asked for, and
  // the host's kernel may add O_LARGEFILE where the board's does not.
  if (rc >= 0 && cmd == F_GETFL && owner(fd) != nullptr && owner(fd)->fixed_position)
    rc = (rc & ~(O_ACCMODE | O_LARGEFILE)) | sim_status_of(fd);
  if (rc >= 0 && (cmd == F_DUPFD || cmd == F_DUPFD_CLOEXEC)) share_file(fd, rc);
  if (rc >= 0 && cmd == F_SETSIG && owner(fd) != nullptr)
    sim_notify_signal(fd, static_cast<int>(reinterpret_cast<intptr_t>(arg)));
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
  if (real == nullptr) real = real_fcntl64();
  return fcntl_common(real, fd, cmd, arg);
}

// Shared by ioctl and its 64-bit-time twin; the request is compared as the
// 32-bit value the program passed (natively an int request arrives
// sign-extended).
int sim_ioctl_common(int fd, unsigned long request, void *arg, ioctl_fn real) {
  const sim_device *dev = owner(fd);
  // The kernel serves these itself, for every file, before any driver.
  switch (static_cast<unsigned int>(request)) {
    case FIOCLEX:
    case FIONCLEX:
    case FIONBIO:
    case FIOASYNC:
      return real(fd, request, arg);
    case FIOQSIZE:
      if (dev != nullptr) {
        errno = ENOTTY;  // only files, folders and links have a size
        return -1;
      }
      break;
    default:
      break;
  }
  if (dev != nullptr && dev->ioctl != nullptr)
    return dev->ioctl(fd, static_cast<unsigned int>(request), arg);
  if (dev == nullptr) return sim_mend_ioctl(fd, real(fd, request, arg));
  return real(fd, request, arg);
}

int ioctl(int fd, unsigned long request, ...) {
  va_list ap;
  va_start(ap, request);
  void *arg = va_arg(ap, void *);
  va_end(ap);
  return sim_ioctl_common(fd, request, arg, real_ioctl());
}

ssize_t read(int fd, void *buf, size_t count) {
  const sim_device *dev = owner(fd);
  if (sim_refused_read(fd)) return -1;
  if (dev != nullptr && dev->read != nullptr) return dev->read(fd, buf, count);
  return real_read()(fd, buf, count);
}

ssize_t __read_chk(int fd, void *buf, size_t count, size_t buflen) {
  const sim_device *dev = owner(fd);
  if (dev != nullptr && count > buflen) std::abort();  // what the fortified read does on overflow
  if (sim_refused_read(fd)) return -1;
  if (dev != nullptr && dev->read != nullptr) return dev->read(fd, buf, count);
  return real___read_chk()(fd, buf, count, buflen);
}

ssize_t write(int fd, const void *buf, size_t count) {
  const sim_device *dev = owner(fd);
  if (sim_refused_write(fd)) return -1;
  if (dev != nullptr && dev->write != nullptr) return dev->write(fd, buf, count);
  return real_write()(fd, buf, count);
}

// The terminal calls are requests of the driver on the kernel: on a power
// node or the zone each is a request its driver refuses, and an event.
int tcsetattr(int fd, int action, const struct termios *t) {
  const sim_device *dev = owner(fd);
  if (dev != nullptr && dev->tcsetattr != nullptr) return dev->tcsetattr(fd, action, t);
  if (dev != nullptr && dev->fixed_position) {
    const unsigned long request = action == TCSANOW     ? TCSETS
                                  : action == TCSADRAIN ? TCSETSW
                                  : action == TCSAFLUSH ? TCSETSF
                                                        : 0;
    if (request == 0) {
      errno = EINVAL;
      return -1;
    }
    return sim_ioctl_common(fd, request, const_cast<termios *>(t), real_ioctl());
  }
  return real_tcsetattr()(fd, action, t);
}

int tcgetattr(int fd, struct termios *t) {
  const sim_device *dev = owner(fd);
  if (dev != nullptr && dev->tcgetattr != nullptr) return dev->tcgetattr(fd, t);
  if (dev != nullptr && dev->fixed_position) return sim_ioctl_common(fd, TCGETS, t, real_ioctl());
  return real_tcgetattr()(fd, t);
}

int isatty(int fd) {
  const sim_device *dev = owner(fd);
  if (dev != nullptr && dev->fixed_position) {
    struct termios t;
    return tcgetattr(fd, &t) == 0 ? 1 : 0;
  }
  return real_isatty()(fd);
}

int tcflush(int fd, int queue) {
  const sim_device *dev = owner(fd);
  if (dev != nullptr && dev->fixed_position)
    return sim_ioctl_common(fd, TCFLSH, reinterpret_cast<void *>(static_cast<intptr_t>(queue)),
                            real_ioctl());
  return real_tcflush()(fd, queue);
}

int tcdrain(int fd) {
  const sim_device *dev = owner(fd);
  if (dev != nullptr && dev->fixed_position)
    return sim_ioctl_common(fd, TCSBRK, reinterpret_cast<void *>(1), real_ioctl());
  return real_tcdrain()(fd);
}

}  // extern "C"
