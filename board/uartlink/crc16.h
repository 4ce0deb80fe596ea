/* CRC-16 of the frames on the board's serial line. Usable from C and C++. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* CRC over `len` bytes of `data`, starting from 0 with no final xor. */
uint16_t ca_get_crc(const uint8_t *data, uint16_t len);

/* Fills the CRC field of a frame (bytes 5 and 6, low byte first) with the CRC
 * of bytes 2 to len-1, the field counted as zeros, and returns it. The frame
 * must be at least 7 bytes long. */
uint16_t create_crc16(uint8_t *frame, uint16_t len);

#ifdef __cplusplus
}
#endif
