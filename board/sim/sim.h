/* Driver simulator: the seam between the interposed system calls and the
 * simulated devices. Each device unit fills a sim_device and registers it from
 * a constructor; the core routes calls on the descriptors it opened to it. */
#pragma once

#include <stddef.h>
#include <sys/types.h>

struct termios;

#ifdef __cplusplus
extern "C" {
#endif

/* Folder of the simulated device nodes, from this environment variable. Each
 * fixed node maps to the entry of its base name there ("/dev/vlm" -> "vlm");
 * a missing entry is a missing driver. Unset: nothing is simulated. */
#define SIM_DIR_ENV "DEVSIM_DIR"

struct sim_device {
  const char *node; /* fixed path the programs open, e.g. "/dev/vlm" */
  /* Opens the device behind `entry` (its path in the simulator folder).
   * Returns a real descriptor, or -1 with errno set. Null: the entry itself
   * is opened with `flags`. */
  int (*open)(const char *entry, int flags);
  /* Hooks for descriptors this device opened. Null: the real call is made.
   * `request` is compared as a 32-bit value on every build. */
  int (*ioctl)(int fd, unsigned int request, void *arg);
  ssize_t (*read)(int fd, void *buf, size_t count);
  ssize_t (*write)(int fd, const void *buf, size_t count);
  int (*tcsetattr)(int fd, int action, const struct termios *t);
  int (*tcgetattr)(int fd, struct termios *t);
  /* Told once the last descriptor of an open is closed (copies made by dup
   * or fcntl share the open, as on the kernel). */
  void (*close)(int fd);
  /* What stat says of the node: a character device of these numbers and
   * permission bits, as the board's kernel has it. */
  unsigned int major, minor, mode;
  /* A node of the board's own drivers, whose position stays 0: lseek says
   * 0, a positioned read is a read, and reads and writes without a hook are
   * refused with EINVAL, as the kernel refuses them for a driver without
   * them. Zero: the entry's own calls. */
  int fixed_position;
};

void sim_register(const struct sim_device *dev);

/* The simulator folder, or null when it is not set. */
const char *sim_dir(void);

/* Reads a small file that steers the device owning `fd`: the file beside its
 * entry named "<entry>.<suffix>". `buf` gets at most size - 1 bytes and a
 * closing NUL. Returns the bytes read (0 when the read fails), or -1 when
 * there is no such file. */
ssize_t sim_read_side(int fd, const char *suffix, char *buf, size_t size);

/* The flags to open a device's entry with, from those of the program's open:
 * creating and truncating mean nothing to a device node, and would make or
 * empty the entry. */
int sim_entry_flags(int flags);

/* The flags a kernel driver sees in an open of its node: those of the open,
 * without O_CLOEXEC, which is the descriptor's. */
int sim_driver_flags(int flags);

/* The path of the entry behind `fd`, followed by "." and `suffix` when it is
 * not null. Returns 0, or -1 when `fd` is not the simulator's or the path
 * does not fit. */
int sim_entry_of(int fd, const char *suffix, char *out, size_t size);

/* Copies between the program's memory and the driver's as a kernel does:
 * a bad address gives EFAULT (returned, errno untouched) instead of a fault.
 * Returns 0 or EFAULT. */
int sim_copy_in(void *to, const void *from_user, size_t n);
int sim_copy_out(void *to_user, const void *from, size_t n);

/* Devices whose memory a program maps, or whose writes it flushes: the
 * hooks for descriptors `dev` opened. Null: the real call is made. */
struct sim_memory_hooks {
  const struct sim_device *dev;
  void *(*mmap)(void *addr, size_t length, int prot, int flags, int fd, long long offset);
  int (*fsync)(int fd);
};

void sim_register_memory(const struct sim_memory_hooks *hooks);

/* The device that opened `fd`, or null. */
const struct sim_device *sim_owner(int fd);

/* The access mode `fd` was opened with (O_RDONLY, O_WRONLY, O_RDWR), or -1
 * when it is not the simulator's. */
int sim_access_of(int fd);
/* That with O_LARGEFILE where the open was one for large files of a 32-bit
 * build; 0 when `fd` is not the simulator's. */
int sim_status_of(int fd);

/* Whether a read (write) of `fd` fails before it reaches its device, as the
 * kernel fails it for a node of a fixed_position device: EBADF for a
 * descriptor not opened for it, EINVAL for a driver without one. 1 with
 * errno set, else 0. */
int sim_refused_read(int fd);
int sim_refused_write(int fd);

/* The real calls, for device hooks. */
int sim_real_open(const char *path, int flags, mode_t mode);
int sim_real_ioctl(int fd, unsigned long request, void *arg);
ssize_t sim_real_read(int fd, void *buf, size_t count);
ssize_t sim_real_write(int fd, const void *buf, size_t count);
int sim_real_tcsetattr(int fd, int action, const struct termios *t);
int sim_real_tcgetattr(int fd, struct termios *t);
int sim_real_close(int fd);
ssize_t sim_real_pread(int fd, void *buf, size_t count, long long at);
ssize_t sim_real_pwrite(int fd, const void *buf, size_t count, long long at);
void *sim_real_mmap(void *addr, size_t length, int prot, int flags, int fd, long long offset);
int sim_real_fsync(int fd);

#ifdef __cplusplus
}
#endif
