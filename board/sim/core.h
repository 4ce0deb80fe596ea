// Inside the preload library: what the core shares with its other units.
#pragma once

#include <stddef.h>

extern "C" {
using sim_ioctl_fn = int (*)(int, unsigned long, ...);

// Routes a request on `fd` to its device, or to `real` when no device owns it.
int sim_ioctl_common(int fd, unsigned long request, void *arg, sim_ioctl_fn real);

struct sim_device;
// The device that owns `fd`, or the one behind the node `path`; null when none.
const sim_device *sim_device_of(int fd);
const sim_device *sim_device_at(const char *path);
// The path of the folder entry that stands for `dev`; 0, or -1 when it does not fit.
int sim_device_entry(const sim_device *dev, char *out, size_t size);
}
