// The simulated parameter zone file, shared by the zone driver and the
// harness that writes and reads zones.
#pragma once

#include <sys/types.h>

#include "../vellum/vellum_ioctl.h"
#include "vlm_geometry.h"

// Zone geometry; also what the information record reports for a blank zone.
static const u32 vlm_value_count = VLM_VALUE_COUNT;
static const u32 vlm_binary_count = VLM_BINARY_COUNT;
static const u32 vlm_binary_size = VLM_BINARY_SIZE;
static const u32 vlm_reserved_size = VLM_RESERVED_SIZE;

// File layout: information record, values, binary slots (length word then
// data), reserved area (length word then data), all words in host order.
static const off_t vlm_info_at = 0;
static const off_t vlm_values_at = 64;
static const off_t vlm_binaries_at = vlm_values_at + off_t(vlm_value_count) * 4;
static const off_t vlm_binary_slot = 4 + off_t(vlm_binary_size);
static const off_t vlm_reserved_at = vlm_binaries_at + off_t(vlm_binary_count) * vlm_binary_slot;
static const off_t vlm_zone_size = vlm_reserved_at + 4 + off_t(vlm_reserved_size);

// A binary record's slot or the reserved area: where its length word sits
// (the data follows it) and how many bytes it holds.
struct vlm_area {
  off_t at;
  u32 limit;
};

// The area a request names: binary record `index`, or with `binary` false the
// reserved area (`index` unused). False when there is no such record.
static inline bool vlm_area_of(bool binary, u32 index, struct vlm_area *area) {
  if (!binary) {
    area->at = vlm_reserved_at;
    area->limit = vlm_reserved_size;
    return true;
  }
  if (index >= vlm_binary_count) return false;
  area->at = vlm_binaries_at + off_t(index) * vlm_binary_slot;
  area->limit = vlm_binary_size;
  return true;
}

// The information record of a blank zone.
static inline VELLUM_INFO_T vlm_blank_info(void) {
  VELLUM_INFO_T info = {vlm_value_count, vlm_binary_count, vlm_binary_size,
                        vlm_value_count, vlm_binary_count, vlm_binary_size,
                        vlm_value_count, vlm_binary_count, vlm_binary_size};
  return info;
}
