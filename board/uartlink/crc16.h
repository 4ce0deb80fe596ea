// CRC-16 of the frames on the board's serial line. Usable from C and C++.
//
// The variant, by its parameters:
//   width   16
//   table   256 entries for the bit-reversed polynomial 0x8408
//           (x^16 + x^12 + x^5 + 1): entry i is i shifted right eight times,
//           xoring 0x8408 after each shift that drops a set bit
//   update  left-shifting: crc = (crc << 8) ^ table[(crc >> 8) ^ byte]
//   init    0x0000
//   refin   false (bytes are used as they are)
//   refout  false
//   xorout  0x0000
//   check   0x604A over the ASCII bytes "123456789"
// The right-shifting table with the left-shifting update is no catalogued
// CRC-16: CRC-16/KERMIT (same table, right-shifting update) gives 0x2189 for
// "123456789" and CRC-16/XMODEM (polynomial 0x1021, left-shifting) 0x31C3.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// CRC over `len` bytes of `data`, starting from 0 with no final xor.
uint16_t ca_get_crc(const uint8_t *data, uint16_t len);

// Fills the CRC field of a frame (bytes 5 and 6, low byte first) with the CRC
// of bytes 2 to len-1, the field counted as zeros, and returns it. The frame
// must be at least 7 bytes long.
uint16_t create_crc16(uint8_t *frame, uint16_t len);

#ifdef __cplusplus
}
#endif
