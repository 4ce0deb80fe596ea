// Links the delivered crc16.o as a C caller would; exits 0 when both routines
// give the known results.
#include <stdint.h>
#include <stdio.h>

#include "crc16.h"

int main(void) {
  static const uint8_t digits[] = "123456789";
  uint8_t frame[10] = {0xA0, 0x55, 0x05, 0xB6, 0x0A, 0x00, 0x00, 0x01, 0xFF, 0xFF};
  uint16_t crc = ca_get_crc(digits, 9);
  uint16_t framed = create_crc16(frame, sizeof frame);
  printf("%04X %04X %02X %02X\n", crc, framed, frame[5], frame[6]);
  return (crc == 0x604A && framed == 0xE848 && frame[5] == 0x48 && frame[6] == 0xE8) ? 0 : 1;
}
