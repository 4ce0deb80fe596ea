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
// and keeps the port's state, as a UART driver keeps it between opens:
//   ttyQV4.state            the settings last set (a pseudo-terminal drops
//                           parity and more) and the modem lines, see
//                           save_state
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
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

// The port's kept state: the settings as set and the modem lines.
struct tty_state {
  struct termios t;
  int lines;
};

// "iflag=0x.. oflag=0x.. cflag=0x.. lflag=0x.. line=0x.. ispeed=0x.. ospeed=0x..
// lines=0x.. cc=<hex bytes>", one line.
static void save_state(const char *entry, const struct tty_state *st) {
  char path[4200];
  snprintf(path, sizeof path, "%s.state", entry);
  char text[512];
  int len = snprintf(text, sizeof text,
                     "iflag=0x%x oflag=0x%x cflag=0x%x lflag=0x%x line=0x%x ispeed=0x%x "
                     "ospeed=0x%x lines=0x%x cc=",
                     (unsigned)st->t.c_iflag, (unsigned)st->t.c_oflag, (unsigned)st->t.c_cflag,
                     (unsigned)st->t.c_lflag, (unsigned)st->t.c_line,
                     (unsigned)cfgetispeed(&st->t), (unsigned)cfgetospeed(&st->t),
                     (unsigned)st->lines);
  for (int i = 0; i < NCCS; ++i) {
    len += snprintf(text + len, sizeof text - len, "%02x", st->t.c_cc[i]);
  }
  text[len++] = '\n';
  int out = sim_real_open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out >= 0) {
    ssize_t ignored = sim_real_write(out, text, (size_t)len);
    (void)ignored;
    sim_real_close(out);
  }
}

static unsigned long field(const char *text, const char *key) {
  const char *at = strstr(text, key);
  return at != nullptr ? strtoul(at + strlen(key), nullptr, 16) : 0;
}

// The kept state; the terminal's own settings and no modem lines before
// anything was kept.
static void load_state(const char *entry, int fd, struct tty_state *st) {
  memset(st, 0, sizeof *st);
  char path[4200];
  snprintf(path, sizeof path, "%s.state", entry);
  char text[512];
  int in = sim_real_open(path, O_RDONLY | O_CLOEXEC, 0);
  ssize_t n = in >= 0 ? sim_real_read(in, text, sizeof text - 1) : -1;
  if (in >= 0) {
    sim_real_close(in);
  }
  if (n <= 0) {
    sim_real_tcgetattr(fd, &st->t);
    return;
  }
  text[n] = '\0';
  st->t.c_iflag = (tcflag_t)field(text, "iflag=");
  st->t.c_oflag = (tcflag_t)field(text, "oflag=");
  st->t.c_cflag = (tcflag_t)field(text, "cflag=");
  st->t.c_lflag = (tcflag_t)field(text, "lflag=");
  st->t.c_line = (cc_t)field(text, "line=");
  cfsetispeed(&st->t, (speed_t)field(text, "ispeed="));
  cfsetospeed(&st->t, (speed_t)field(text, "ospeed="));
  st->lines = (int)field(text, "lines=");
  const char *cc = strstr(text, "cc=");
  for (int i = 0; cc != nullptr && i < NCCS && cc[3 + 2 * i] != '\0' && cc[4 + 2 * i] != '\0';
       ++i) {
    char byte[3] = {cc[3 + 2 * i], cc[4 + 2 * i], '\0'};
    st->t.c_cc[i] = (cc_t)strtoul(byte, nullptr, 16);
  }
}

// The entry behind a descriptor of the port.
static const char *entry_of(int fd, char *out, size_t size) {
  return sim_entry_of(fd, nullptr, out, size) == 0 ? out : "";
}

static int tty_tcgetattr(int fd, struct termios *t) {
  char entry[4096];
  struct tty_state st;
  load_state(entry_of(fd, entry, sizeof entry), fd, &st);
  *t = st.t;
  return 0;
}

// An open raises DTR and RTS unless the speed is 0, as the serial core does.
static void raise_lines(const char *entry, int fd) {
  struct tty_state st;
  load_state(entry, fd, &st);
  if (cfgetospeed(&st.t) != B0) {
    st.lines |= TIOCM_DTR | TIOCM_RTS;
  }
  save_state(entry, &st);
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
  return sim_real_open(entry, sim_entry_flags(flags), 0);
}

// The port's requests: settings and modem lines from the kept state, the
// rest the terminal's. The settings requests carry the kernel's termios.
struct kernel_termios {
  tcflag_t c_iflag, c_oflag, c_cflag, c_lflag;
  cc_t c_line;
  cc_t c_cc[19];
};

static int tty_tcsetattr(int fd, int action, const struct termios *t);

// The lines a UART drives: DTR, RTS, OUT1, OUT2 and loop-back (the C
// library's headers leave out the last three).
enum { tty_output_lines = TIOCM_DTR | TIOCM_RTS | 0x2000 | 0x4000 | 0x8000 };

static int tty_ioctl(int fd, unsigned int request, void *arg) {
  char entry_buf[4096];
  const char *entry = entry_of(fd, entry_buf, sizeof entry_buf);
  struct tty_state st;
  int lines = 0;
  switch (request) {
    case TIOCMGET:
      load_state(entry, fd, &st);
      if (sim_copy_out(arg, &st.lines, sizeof st.lines) != 0) {
        errno = EFAULT;
        return -1;
      }
      return 0;
    case TIOCMSET:
    case TIOCMBIS:
    case TIOCMBIC:
      if (sim_copy_in(&lines, arg, sizeof lines) != 0) {
        errno = EFAULT;
        return -1;
      }
      load_state(entry, fd, &st);
      lines &= tty_output_lines;
      if (request == TIOCMSET) {
        st.lines = lines;
      } else if (request == TIOCMBIS) {
        st.lines |= lines;
      } else {
        st.lines &= ~lines;
      }
      save_state(entry, &st);
      return 0;
    case TCGETS: {
      load_state(entry, fd, &st);
      struct kernel_termios k;
      memset(&k, 0, sizeof k);
      k.c_iflag = st.t.c_iflag;
      k.c_oflag = st.t.c_oflag;
      k.c_cflag = st.t.c_cflag;
      k.c_lflag = st.t.c_lflag;
      k.c_line = st.t.c_line;
      memcpy(k.c_cc, st.t.c_cc, sizeof k.c_cc);
      if (sim_copy_out(arg, &k, sizeof k) != 0) {
        errno = EFAULT;
        return -1;
      }
      return 0;
    }
    case TCSETS:
    case TCSETSW:
    case TCSETSF: {
      struct kernel_termios k;
      if (sim_copy_in(&k, arg, sizeof k) != 0) {
        errno = EFAULT;
        return -1;
      }
      struct termios t;
      memset(&t, 0, sizeof t);
      t.c_iflag = k.c_iflag;
      t.c_oflag = k.c_oflag;
      t.c_cflag = k.c_cflag;
      t.c_lflag = k.c_lflag;
      t.c_line = k.c_line;
      memcpy(t.c_cc, k.c_cc, sizeof k.c_cc);
      cfsetispeed(&t, cfgetospeed(&t));
      int action = request == TCSETS ? TCSANOW : request == TCSETSW ? TCSADRAIN : TCSAFLUSH;
      return tty_tcsetattr(fd, action, &t);
    }
    default:
      return sim_real_ioctl(fd, request, arg);
  }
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
  if (result == 0) {
    char entry[4096];
    entry_of(fd, entry, sizeof entry);
    struct tty_state st;
    load_state(entry, fd, &st);
    st.t = *t;
    save_state(entry, &st);
  }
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

static int tty_open_port(const char *entry, int flags) {
  int fd = tty_open(entry, flags);
  if (fd >= 0) {
    raise_lines(entry, fd);
  }
  return fd;
}

// The board's node of the port: major 204, minor 64, made with mode 0644.
static const struct sim_device tty_device = {
    UART_NODE, tty_open_port, tty_ioctl, nullptr, tty_write, tty_tcsetattr, tty_tcgetattr, nullptr,
    204,       64,            0644,     0,
};

__attribute__((constructor(150))) static void register_tty(void) { sim_register(&tty_device); }
