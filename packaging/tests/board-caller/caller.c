/* Writes a value into the parameter zone, reads it back and prints it with
 * the CRC of "123456789". */
#include <crc16.h>
#include <stdio.h>
#include <vellum.h>

int main(void) {
  u32 value = 0;
  if (Vellum_Init() != VELLUM_OK) return 1;
  Vellum_Write(0x10064, 0x500);
  Vellum_Read(0x10064, &value);
  printf("%#x %#x\n", (unsigned)value, ca_get_crc((const uint8_t *)"123456789", 9));
  return Vellum_Deinit() == VELLUM_OK ? 0 : 1;
}
