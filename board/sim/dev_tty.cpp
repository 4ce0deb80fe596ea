// Simulated SoC serial port behind "/dev/ttyQV4".
//
// The entry "ttyQV4" in the simulator folder is a real terminal, normally a
// symlink to a pseudo-terminal slave that the test holds the master of, so
// settings and bytes are the terminal's own. Files beside the entry make the
// port misbehave:
//   ttyQV4.refuse-settings  tcsetattr fails with EINVAL
//   ttyQV4.write-limit      the port takes this many bytes (decimal) in all,
//                           then every write fails with EIO; 0: takes nothing
//   ttyQV4.write-chunk      each write takes at most this many bytes (decimal)
//   ttyQV4.write-interrupt  the first write fails with EINTR, taking nothing
// and records what it received:
//   ttyQV4.opens            one line per open of the node: "flags=0x<hex>",
//                           the flags exactly as the program passed them
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include "../uartlink/uart.h"
#include "control.h"
#include "sim.h"

// Bytes the port has taken so far and whether a write was cut short already,
// for this process.
static size_t tty_taken = 0;
static bool tty_interrupted = false;

// The number a side file holds, or -1 when there is no such file.
static long side_number(int fd, const char *suffix) {
  char text[64];
  if (sim_read_side(fd, suffix, text, sizeof text) < 0) {
    return -1;
  }
  return strtol(text, nullptr, 10);
}

static int tty_open(const char *entry, int flags) {
  char path[4200];
  snprintf(path, sizeof path, "%s.opens", entry);
  int log = sim_real_open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (log >= 0) {
    char line[32];
    int len = snprintf(line, sizeof line, "flags=0x%x\n", (unsigned)flags);
    ssize_t ignored = sim_real_write(log, line, (size_t)len);
    (void)ignored;
    sim_real_close(log);
  }
  return sim_real_open(entry, flags, 0);
}

// The settings asked for, as a note: the flag words, the speeds' codes, VMIN
// and VTIME, and the result.
static void note_settings(int action, const struct termios *t, int result, int error) {
  char text[256];
  int len = snprintf(text, sizeof text,
                     "settings action=%d iflag=0x%x oflag=0x%x cflag=0x%x lflag=0x%x ispeed=0x%x "
                     "ospeed=0x%x vmin=%u vtime=%u",
                     action, (unsigned)t->c_iflag, (unsigned)t->c_oflag, (unsigned)t->c_cflag,
                     (unsigned)t->c_lflag, (unsigned)cfgetispeed(t), (unsigned)cfgetospeed(t),
                     (unsigned)t->c_cc[VMIN], (unsigned)t->c_cc[VTIME]);
  if (result != 0) {
    snprintf(text + len, sizeof text - len, " errno=%d", error);
  }
  sim_note(UART_NODE, text);
}

static int tty_tcsetattr(int fd, int action, const struct termios *t) {
  char text[8];
  if (sim_read_side(fd, "refuse-settings", text, sizeof text) >= 0) {
    note_settings(action, t, -1, EINVAL);
    errno = EINVAL;
    return -1;
  }
  int result = sim_real_tcsetattr(fd, action, t);
  int error = errno;
  note_settings(action, t, result, error);
  errno = error;
  return result;
}

// A write as a note: how many bytes were asked, how many taken (or the
// errno), and the first bytes taken in hex.
static void note_write(const void *buf, size_t count, ssize_t taken, int error) {
  char text[SIM_NOTE_MAX];
  int len = snprintf(text, sizeof text, "write count=%zu", count);
  if (taken < 0) {
    snprintf(text + len, sizeof text - len, " errno=%d", error);
  } else {
    len += snprintf(text + len, sizeof text - len, " taken=%zd bytes=", taken);
    for (ssize_t i = 0; i < taken && i < 64; ++i) {
      len += snprintf(text + len, sizeof text - len, "%02x", ((const unsigned char *)buf)[i]);
    }
    if (taken > 64) {
      snprintf(text + len, sizeof text - len, "...");
    }
  }
  sim_note(UART_NODE, text);
}

static ssize_t tty_write_steered(int fd, const void *buf, size_t count) {
  char text[8];
  if (!tty_interrupted && sim_read_side(fd, "write-interrupt", text, sizeof text) >= 0) {
    tty_interrupted = true;
    errno = EINTR;
    return -1;
  }
  long limit = side_number(fd, "write-limit");
  if (limit >= 0) {
    size_t room = tty_taken < size_t(limit) ? size_t(limit) - tty_taken : 0;
    if (room == 0) {
      errno = EIO;
      return -1;
    }
    if (count > room) {
      count = room;
    }
  }
  long chunk = side_number(fd, "write-chunk");
  if (chunk > 0 && count > size_t(chunk)) {
    count = size_t(chunk);
  }
  ssize_t n = sim_real_write(fd, buf, count);
  if (n > 0) {
    tty_taken += size_t(n);
  }
  return n;
}

static ssize_t tty_write(int fd, const void *buf, size_t count) {
  ssize_t n = tty_write_steered(fd, buf, count);
  int error = errno;
  note_write(buf, count, n, error);
  errno = error;
  return n;
}

static const struct sim_device tty_device = {
    UART_NODE, tty_open, nullptr, nullptr, tty_write, tty_tcsetattr, nullptr,
};

__attribute__((constructor)) static void register_tty(void) { sim_register(&tty_device); }
