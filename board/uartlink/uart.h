// Set-up of the board's serial port.
#pragma once

struct termios;

// The board's serial port.
#define UART_NODE "/dev/ttyQV4"

// Opens UART_NODE and sets it to raw 8N1 at the speed of table index
// `speed` (0 to 5; 0 is 115200 baud). Returns the open descriptor, or -1.
int uart_init(int speed);

// The line changes uart_init makes to the port's settings: 8N1, raw input and
// output, VMIN 64, VTIME 1. Every other bit of `options` is left alone.
void uart_set_line(struct termios *options);
