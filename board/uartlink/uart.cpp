// uart: opens the board's serial port and sets its line.
#include "uart.h"

#include <fcntl.h>
#include <stdio.h>
#include <termios.h>
#include <unistd.h>

static const char setup_failed[] = "SetupSerial!\n";

static const int speed_count = 50;

// Each step changes only the bits it names; the rest stay as the port had them.
void uart_set_line(struct termios *options) {
  options->c_cflag |= CS8;
  options->c_cflag &= ~PARENB;
  options->c_cflag &= ~CSTOPB;
  options->c_oflag &= ~OPOST;
  options->c_lflag &= ~(ISIG | ICANON | ECHO | IEXTEN);
  options->c_iflag &= ~(BRKINT | INPCK | ISTRIP | ICRNL | IXON);
  options->c_cc[VMIN] = 64;
  options->c_cc[VTIME] = 1;
}

int uart_init(int speed) {
  // Not in ascending order: index 0 is the speed the link runs at.
  int speed_arr[speed_count] = {B115200, B9600, B19200, B4800, B2400, B1200};

  int fd = open(UART_NODE, O_RDWR);
  if (fd < 0) return -1;

  // Zeroed so that a port whose settings cannot be read gets no stack garbage.
  struct termios options = {};
  tcgetattr(fd, &options);
  tcflush(fd, TCIFLUSH);
  cfsetispeed(&options, static_cast<speed_t>(speed_arr[speed]));
  cfsetospeed(&options, static_cast<speed_t>(speed_arr[speed]));
  uart_set_line(&options);

  if (tcsetattr(fd, TCSANOW, &options) != 0) {
    perror(setup_failed);
    close(fd);
    return -1;
  }
  return fd;
}
