// Inside the preload library: what the core shares with its other units.
#pragma once

extern "C" {
using sim_ioctl_fn = int (*)(int, unsigned long, ...);

// Routes a request on `fd` to its device, or to `real` when no device owns it.
int sim_ioctl_common(int fd, unsigned long request, void *arg, sim_ioctl_fn real);
}
