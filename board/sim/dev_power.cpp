// The power driver "/dev/low_power" and the reverse-camera driver
// "/dev/backcardrv". Each open connects a SOCK_SEQPACKET socket to the entry
// the harness listens on, so the descriptor is a real kernel one: F_SETOWN,
// O_ASYNC and F_SETSIG are the kernel's, and every status word the harness
// sends raises the chosen signal once. Requests and read modes are asked of
// the harness over the control channel.
#include "control.h"
#include "core.h"
#include "sim.h"

#include "../monitors/camera_power.h"
#include "power_requests.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace {

sim_call make_call(const char *node, sim_call_kind kind, int fd) {
  sim_call call{};
  call.kind = kind;
  call.pid = getpid();
  call.fd = fd;
  const char *base = std::strrchr(node, '/') + 1;
  std::strncpy(call.node, base, sizeof call.node - 1);
  return call;
}

int open_notifier(const char *entry, int flags) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (std::strlen(entry) >= sizeof addr.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::strcpy(addr.sun_path, entry);
  int type = SOCK_SEQPACKET;
  if ((flags & O_CLOEXEC) != 0) type |= SOCK_CLOEXEC;
  int s = socket(AF_UNIX, type, 0);
  if (s < 0) return -1;
  if (connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    int saved = errno;
    sim_real_close(s);
    errno = saved;
    return -1;
  }
  // The driver sees the flags of the open, then takes the connection and
  // says so; only then may it send words to this descriptor.
  int32_t opened_with = sim_driver_flags(flags);
  if (send(s, &opened_with, sizeof opened_with, MSG_NOSIGNAL) != sizeof opened_with) {
    int saved = errno;
    sim_real_close(s);
    errno = saved;
    return -1;
  }
  char hello;
  ssize_t n;
  do {
    n = recv(s, &hello, sizeof hello, 0);
  } while (n < 0 && errno == EINTR);
  if (n != sizeof hello) {
    sim_real_close(s);
    errno = EIO;
    return -1;
  }
  if ((flags & O_NONBLOCK) != 0) fcntl(s, F_SETFL, O_NONBLOCK);
  return s;
}

int notifier_ioctl(const char *node, int fd, unsigned int request, void *arg) {
  sim_call call = make_call(node, SIM_CALL_IOCTL, fd);
  call.request = request;
  call.arg_kind = sim_power_arg_kind(node, request);
  switch (call.arg_kind) {
    case SIM_ARG_WORD:
      // The driver is told, and refuses it, as a driver whose copy fails.
      if (sim_copy_in(&call.value, arg, sizeof call.value) != 0) {
        call.arg_kind = SIM_ARG_FAULT;
        call.value = 0;
      }
      break;
    case SIM_ARG_VALUE:
    case SIM_ARG_UNKNOWN:
      call.value = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg));
      break;
    default:
      break;
  }
  sim_reply reply{};
  // A held request that a handler with SA_RESTART cut short, or a stop, is
  // made again, as the kernel restarts the call.
  while (sim_control_call(&call, &reply) != 0)
    if (errno != EINTR || sim_handler_ran() == SIM_PLAIN_HANDLER) return -1;
  if (call.arg_kind == SIM_ARG_FAULT) {
    errno = reply.err != 0 ? reply.err : EFAULT;
    return -1;
  }
  if (call.arg_kind == SIM_ARG_WORD && sim_copy_out(arg, &reply.value, sizeof reply.value) != 0) {
    errno = EFAULT;
    return -1;
  }
  if (reply.result == -1) errno = reply.err;
  return reply.result;
}

// A read that waits for a word; read_again when a signal cut the wait short
// and the kernel would make the read again (a handler with SA_RESTART ran,
// or none: the program was stopped and went on).
constexpr ssize_t read_again = -2;

ssize_t wait_for_word(int fd, void *buf, size_t count) {
  // With a receive timeout a socket's read is never restarted: a signal
  // always ends it, a stop too. The timeout itself only starts the wait
  // again.
  timeval week{7 * 24 * 3600, 0};
  if (count == 0 || setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &week, sizeof week) != 0)
    return sim_real_read(fd, buf, count);
  for (;;) {
    sim_handlers_reset();
    sim_wait_on(fd);
    ssize_t n = sim_real_read(fd, buf, count);
    sim_wait_on(-1);
    if (n < 0 && sim_handler_ran() != SIM_NO_HANDLER) {
      // A handler that ran as the wait began cut its timeout short.
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &week, sizeof week);
      errno = EINTR;
    }
    if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return n;
    if (errno == EINTR) return sim_handler_ran() == SIM_PLAIN_HANDLER ? -1 : read_again;
  }
}

ssize_t read_once(const char *node, int fd, void *buf, size_t count) {
  sim_call call = make_call(node, SIM_CALL_READ_MODE, fd);
  char peek;
  if ((fcntl(fd, F_GETFL) & O_NONBLOCK) != 0 && count > 0 &&
      recv(fd, &peek, sizeof peek, MSG_PEEK | MSG_DONTWAIT) < 0 &&
      (errno == EAGAIN || errno == EWOULDBLOCK))
    call.value = SIM_READ_WOULD_BLOCK;
  sim_reply reply{};
  if (sim_control_call(&call, &reply) != 0) reply.result = SIM_READ_WAIT;
  if (call.value == SIM_READ_WOULD_BLOCK && reply.result == SIM_READ_WAIT) {
    errno = EAGAIN;
    return -1;
  }
  switch (reply.result) {
    case SIM_READ_FAIL:
      errno = reply.err != 0 ? reply.err : EIO;
      return -1;
    case SIM_READ_NOWAIT: {
      ssize_t n = recv(fd, buf, count, MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
      return n;
    }
    default:
      return wait_for_word(fd, buf, count);
  }
}

ssize_t notifier_read(const char *node, int fd, void *buf, size_t count) {
  for (;;) {
    ssize_t n = read_once(node, fd, buf, count);
    if (n != read_again) return n;
  }
}

int lowpower_ioctl(int fd, unsigned int request, void *arg) {
  return notifier_ioctl(LOWPOWER_NODE, fd, request, arg);
}
ssize_t lowpower_read(int fd, void *buf, size_t count) {
  return notifier_read(LOWPOWER_NODE, fd, buf, count);
}
int backcar_ioctl(int fd, unsigned int request, void *arg) {
  return notifier_ioctl(BACKCAR_NODE, fd, request, arg);
}
ssize_t backcar_read(int fd, void *buf, size_t count) {
  return notifier_read(BACKCAR_NODE, fd, buf, count);
}

// The misc numbers the board kernel gives the two drivers.
const sim_device lowpower_device = {
    LOWPOWER_NODE, open_notifier, lowpower_ioctl, lowpower_read, nullptr, nullptr, nullptr, nullptr,
    10,            124,           0666,           1,
};
const sim_device backcar_device = {
    BACKCAR_NODE, open_notifier, backcar_ioctl, backcar_read, nullptr, nullptr, nullptr, nullptr,
    10,           123,           0666,          1,
};

// Registered before the core adopts kept descriptors.
__attribute__((constructor(150))) void register_devices() {
  sim_register(&lowpower_device);
  sim_register(&backcar_device);
}

}  // namespace
