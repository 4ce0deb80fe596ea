// The simulated parameter zone file, shared by the zone driver and the
// harness that writes and reads zones.
#pragma once

#include <sys/types.h>

#include "../vellum/vellum_ioctl.h"

// Zone geometry; also what the information record reports for a blank zone.
static const u32 vlm_value_count = 0x20000;
static const u32 vlm_binary_count = 64;
static const u32 vlm_binary_size = 256;
static const u32 vlm_reserved_size = 1024;

// File layout: information record, values, binary slots (length word then
// data), reserved area (length word then data), all words in host order.
static const off_t vlm_info_at = 0;
static const off_t vlm_values_at = 64;
static const off_t vlm_binaries_at = vlm_values_at + off_t(vlm_value_count) * 4;
static const off_t vlm_binary_slot = 4 + off_t(vlm_binary_size);
static const off_t vlm_reserved_at = vlm_binaries_at + off_t(vlm_binary_count) * vlm_binary_slot;
static const off_t vlm_zone_size = vlm_reserved_at + 4 + off_t(vlm_reserved_size);

// The information record of a blank zone.
static inline VELLUM_INFO_T vlm_blank_info(void) {
  VELLUM_INFO_T info = {vlm_value_count, vlm_binary_count, vlm_binary_size,
                        vlm_value_count, vlm_binary_count, vlm_binary_size,
                        vlm_value_count, vlm_binary_count, vlm_binary_size};
  return info;
}
