// uartlink: sets up the serial port and sends one CRC-checked frame.
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "uart.h"

static const char open_failed[] = "Open uart err \n";
static const char open_done[] = "qvx usart open success\n";
static const char write_failed[] = "write frame";

// Bytes 5 and 6 hold the frame's CRC, low byte first, as create_crc16 gives it.
static const uint8_t frame_bytes[10] = {0xA0, 0x55, 0x05, 0xB6, 0x0A, 0x48, 0xE8, 0x01, 0xFF, 0xFF};

// A tty may take part of a frame or be interrupted; only the whole frame counts.
static int write_frame(int fd, const uint8_t *frame, size_t len) {
  size_t sent = 0;
  while (sent < len) {
    ssize_t n = write(fd, frame + sent, len - sent);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) {
      errno = EIO;
      return -1;
    }
    sent += static_cast<size_t>(n);
  }
  return 0;
}

int main() {
  // Lines must reach a pipe or a log file as they are printed, before any
  // later error message.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  uint8_t frame[sizeof frame_bytes];
  memcpy(frame, frame_bytes, sizeof frame);

  int fd = uart_init(0);
  if (fd < 0) {
    fputs(open_failed, stdout);
    return -1;
  }
  fputs(open_done, stdout);

  if (write_frame(fd, frame, sizeof frame) != 0) {
    perror(write_failed);
    return -1;
  }
  return 0;
}
