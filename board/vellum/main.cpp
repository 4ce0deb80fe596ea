// vellumprobe: one write, flush and read-back cycle through libvellum.
#include <stdio.h>

#include "vellum.h"

static const u32 probe_index = 0x10060;
static const u32 probe_value = 0x500;

int main() {
  // Stays 0 when the read does not fill it; no result is checked.
  u32 value = 0;
  Vellum_Init();
  Vellum_Write(probe_index, probe_value);
  Vellum_Flush(1);
  Vellum_Read(probe_index, &value);
  printf("the vellum addr 0x%x, value is 0x%x\n", probe_index, value);
  Vellum_Deinit();
  return 0;
}
