// Inside the preload library: what the core shares with its other units.
#pragma once

#include <signal.h>
#include <stddef.h>

extern "C" {
using sim_ioctl_fn = int (*)(int, unsigned long, ...);

// Routes a request on `fd` to its device, or to `real` when no device owns it.
int sim_ioctl_common(int fd, unsigned long request, void *arg, sim_ioctl_fn real);

struct sim_device;
// The device that owns `fd`, or the one behind the node `path`; null when none.
const sim_device *sim_device_of(int fd);
const sim_device *sim_device_at(const char *path);
const sim_device *sim_device_at_fd(int dirfd, const char *path);
// The path of the folder entry that stands for `dev`; 0, or -1 when it does not fit.
int sim_device_entry(const sim_device *dev, char *out, size_t size);

// Told when the program asks, with F_SETSIG, for the signal `sig` from the
// simulator's descriptor `fd`; the unit chosen by the build makes what such
// a signal carries right where the emulator gets it wrong.
void sim_notify_signal(int fd, int sig);
// Makes right what a signal carries, before the program's handler gets it.
void sim_mend_siginfo(siginfo_t *info);

// Which handler ran first on this thread since sim_handlers_reset: none, one
// without SA_RESTART, or one with it (the kernel then makes the call again).
enum { SIM_NO_HANDLER = 0, SIM_PLAIN_HANDLER = 1, SIM_RESTART_HANDLER = 2 };
void sim_handlers_reset(void);
int sim_handler_ran(void);
// The socket this thread is about to wait on with a receive timeout, or -1:
// a handler that runs just before the wait begins cuts the timeout to
// nothing, so that the wait ends as if it had been interrupted.
void sim_wait_on(int fd);

// The result `rc` of a request on `fd`, which is not the simulator's, as the
// kernel gives it, where the emulator answers in its own way.
int sim_mend_ioctl(int fd, int rc);
}
