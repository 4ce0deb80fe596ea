// Output for the monitors' signal handlers: each line leaves in one write(2),
// so a handler never enters stdio and never splits a line, whatever the code
// it interrupted was doing. Standard output itself is line-buffered, so the
// lines of the main code are also whole and in order with these.
#pragma once

#include "camera_power.h"

#include <errno.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

inline void write_whole(const char *data, size_t len) {
  while (len > 0) {
    ssize_t n = write(STDOUT_FILENO, data, len);
    if (n <= 0) return;
    data += n;
    len -= static_cast<size_t>(n);
  }
}

inline void write_line(const char *text) {
  char buf[128];
  size_t len = strlen(text);
  if (len > sizeof buf - 1) len = sizeof buf - 1;
  memcpy(buf, text, len);
  buf[len++] = '\n';
  write_whole(buf, len);
}

// "<name>: <value>" with the value as a signed decimal.
inline void write_status_line(const char *name, int32_t value) {
  char buf[128];
  size_t len = strlen(name);
  if (len > sizeof buf - 16) len = sizeof buf - 16;
  memcpy(buf, name, len);
  buf[len++] = ':';
  buf[len++] = ' ';
  int64_t v = value;
  if (v < 0) {
    buf[len++] = '-';
    v = -v;
  }
  char digits[12];
  size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n > 0) buf[len++] = digits[--n];
  buf[len++] = '\n';
  write_whole(buf, len);
}

// A status handler's body: read the status word, report it or the failed
// read, then the transition. A failed read closes the descriptor.
inline void report_status(int fd, const char *read_fail, const char *status_name, const char *into,
                          const char *outof) {
  int saved = errno;
  int32_t status = 0;
  if (read(fd, &status, sizeof status) < 0) {
    write_line(read_fail);
    close(fd);
  } else {
    write_status_line(status_name, status);
  }
  write_line(status == STATUS_WORD_INTO ? into : outof);
  errno = saved;
}
