/* Set-up of the board's serial port. */
#pragma once

/* Opens "/dev/ttyQV4" and sets it to raw 8N1 at the speed of table index
 * `speed` (0 to 5; 0 is 115200 baud). Returns the open descriptor, or -1. */
int uart_init(int speed);
