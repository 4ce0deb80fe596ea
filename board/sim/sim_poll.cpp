// Waits on the power drivers' nodes as their kernel drivers poll: ready to
// read when a word is there (or after a hang-up), never ready to write. The
// socket behind such a node is always writable, so poll, select and epoll
// are asked about reading only there; every other descriptor is asked as it
// was.
#include "sim.h"

#include "interpose.h"

#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/select.h>

namespace {

using poll_fn = int (*)(struct pollfd *, nfds_t, int);
using ppoll_fn = int (*)(struct pollfd *, nfds_t, const void *, const sigset_t *);
using select_fn = int (*)(int, fd_set *, fd_set *, fd_set *, void *);
using pselect_fn = int (*)(int, fd_set *, fd_set *, fd_set *, const void *, const sigset_t *);
using epoll_ctl_fn = int (*)(int, int, int, struct epoll_event *);
using poll_chk_fn = int (*)(struct pollfd *, nfds_t, int, size_t);
using ppoll_chk_fn = int (*)(struct pollfd *, nfds_t, const void *, const sigset_t *, size_t);

REAL(poll, poll_fn)
REAL(ppoll, ppoll_fn)
REAL(__ppoll64, ppoll_fn)
REAL(select, select_fn)
REAL(__select64, select_fn)
REAL(pselect, pselect_fn)
REAL(__pselect64, pselect_fn)
REAL(epoll_ctl, epoll_ctl_fn)
REAL(__poll_chk, poll_chk_fn)
REAL(__ppoll_chk, ppoll_chk_fn)

__attribute__((constructor)) void resolve_real_calls() {
  real_poll();
  real_ppoll();
  real___ppoll64();
  real_select();
  real___select64();
  real_pselect();
  real___pselect64();
  real_epoll_ctl();
  real___poll_chk();
  real___ppoll_chk();
}

// Whether the driver of `fd` is one that is never ready to write.
bool reads_only(int fd) {
  const sim_device *dev = sim_owner(fd);
  return dev != nullptr && dev->fixed_position && dev->read != nullptr;
}

constexpr short write_events = POLLOUT | POLLWRNORM | POLLWRBAND;
constexpr int most_fds = 1024;

// Asks `fds` about reading only on such nodes; `kept` gets the events as
// they were, put back by `restore`.
void strip(struct pollfd *fds, nfds_t n, short *kept) {
  for (nfds_t i = 0; i < n && i < most_fds; ++i) {
    kept[i] = fds[i].events;
    if (reads_only(fds[i].fd)) fds[i].events = static_cast<short>(fds[i].events & ~write_events);
  }
}

void restore(struct pollfd *fds, nfds_t n, const short *kept) {
  for (nfds_t i = 0; i < n && i < most_fds; ++i) fds[i].events = kept[i];
}

void strip_writes(int n, fd_set *w) {
  if (w == nullptr) return;
  for (int fd = 0; fd < n && fd < FD_SETSIZE; ++fd)
    if (FD_ISSET(fd, w) && reads_only(fd)) FD_CLR(fd, w);
}

int polled(struct pollfd *fds, nfds_t n, const void *timeout, const sigset_t *mask, ppoll_fn real) {
  short kept[most_fds];
  strip(fds, n, kept);
  int rc = real(fds, n, timeout, mask);
  restore(fds, n, kept);
  return rc;
}

}  // namespace

extern "C" {

int poll(struct pollfd *fds, nfds_t n, int timeout) {
  short kept[most_fds];
  strip(fds, n, kept);
  int rc = real_poll()(fds, n, timeout);
  restore(fds, n, kept);
  return rc;
}

// The fortified forms check the array's size first, as the C library does.
int __poll_chk(struct pollfd *fds, nfds_t n, int timeout, size_t size) {
  short kept[most_fds];
  strip(fds, n, kept);
  int rc = real___poll_chk()(fds, n, timeout, size);
  restore(fds, n, kept);
  return rc;
}

int __ppoll_chk(struct pollfd *fds, nfds_t n, const struct timespec *timeout,
                const sigset_t *mask, size_t size) {
  short kept[most_fds];
  strip(fds, n, kept);
  int rc = real___ppoll_chk()(fds, n, timeout, mask, size);
  restore(fds, n, kept);
  return rc;
}

int ppoll(struct pollfd *fds, nfds_t n, const struct timespec *timeout, const sigset_t *mask) {
  return polled(fds, n, timeout, mask, real_ppoll());
}

// The 64-bit-time twin of 32-bit builds.
int __ppoll64(struct pollfd *fds, nfds_t n, const void *timeout, const sigset_t *mask) {
  return polled(fds, n, timeout, mask, real___ppoll64());
}

int select(int n, fd_set *r, fd_set *w, fd_set *e, struct timeval *timeout) {
  strip_writes(n, w);
  return real_select()(n, r, w, e, timeout);
}

int __select64(int n, fd_set *r, fd_set *w, fd_set *e, void *timeout) {
  strip_writes(n, w);
  return real___select64()(n, r, w, e, timeout);
}

int pselect(int n, fd_set *r, fd_set *w, fd_set *e, const struct timespec *timeout,
            const sigset_t *mask) {
  strip_writes(n, w);
  return real_pselect()(n, r, w, e, timeout, mask);
}

int __pselect64(int n, fd_set *r, fd_set *w, fd_set *e, const void *timeout,
                const sigset_t *mask) {
  strip_writes(n, w);
  return real___pselect64()(n, r, w, e, timeout, mask);
}

int epoll_ctl(int ep, int op, int fd, struct epoll_event *event) {
  if (event != nullptr && (op == EPOLL_CTL_ADD || op == EPOLL_CTL_MOD) && reads_only(fd)) {
    struct epoll_event asked = *event;
    asked.events &= ~static_cast<uint32_t>(EPOLLOUT | EPOLLWRNORM | EPOLLWRBAND);
    return real_epoll_ctl()(ep, op, fd, &asked);
  }
  return real_epoll_ctl()(ep, op, fd, event);
}

}  // extern "C"
