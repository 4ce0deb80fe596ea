// How each request of the power drivers takes its argument, for the
// simulator and the recorder.
#pragma once

#include "../monitors/camera_power.h"
#include "control.h"

#include <string.h>

// The argument of each request is known from this table, never from the
// number's encoding: IOCTL_BC_GPIOINIT says "read 4 bytes" but carries a value.
inline sim_arg_kind sim_power_arg_kind(const char *node, unsigned int request) {
  struct request_info {
    unsigned int number;
    sim_arg_kind arg;
  };
  static const request_info backcar[] = {
      {IOCTL_ZEP_NOTIFY_APP_READY, SIM_ARG_WORD},
      {IOCTL_ZEP_NOTIFY_ARM2_STOP, SIM_ARG_WORD},
      {IOCTL_ZEP_NOTIFY_ARM2_BUFF_MEMSET, SIM_ARG_WORD},
      {IOCTL_BC_GPIOINIT, SIM_ARG_VALUE},
      {IOCTL_ZEP_OUTOF_READ, SIM_ARG_NONE},
  };
  static const request_info lowpower[] = {
      {LOWPOWER_OUTOF_READ, SIM_ARG_NONE},
  };
  const request_info *begin = lowpower;
  const request_info *end = lowpower + sizeof lowpower / sizeof *lowpower;
  if (strcmp(node, BACKCAR_NODE) == 0) {
    begin = backcar;
    end = backcar + sizeof backcar / sizeof *backcar;
  }
  for (const request_info *r = begin; r != end; ++r)
    if (r->number == request) return r->arg;
  return SIM_ARG_UNKNOWN;
}
