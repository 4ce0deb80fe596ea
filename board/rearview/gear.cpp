/*
 * Opens the reverse-gear driver's node, sends it four set-up requests in table order and returns
 * the descriptor, which stays open for the caller to poll and read. Each request prints its own
 * success or fail line.
 */
#include "rearview.h"

#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "../monitors/camera_power.h"

namespace {

struct setup_request {
  unsigned int number;
  unsigned long arg;
  const char *success;
  const char *fail;
};

}  // namespace

int gear_open(void) {
  const int fd = open(BACKCAR_NODE, O_RDWR);
  if (fd < 0) {
    puts("open backcar driver fail!");
    return -1;
  }
  // The first three requests share one word; the last carries its value itself.
  int32_t word = 0;
  // The table holds one kind of argument, so the address of word travels as an integer beside the
  // plain value.
  const unsigned long word_addr = reinterpret_cast<unsigned long>(&word);
  // clang-format off
  const setup_request requests[] = {
      {IOCTL_ZEP_NOTIFY_APP_READY, word_addr,
       "IOCTL_ZEP_NOTIFY_APP_READY succesee", "IOCTL_ZEP_NOTIFY_APP_READY fail!"},
      {IOCTL_ZEP_NOTIFY_ARM2_STOP, word_addr,
       "IOCTL_ZEP_NOTIFY_ARM2_STOP succesee ", "IOCTL_ZEP_NOTIFY_ARM2_STOP fail!"},
      {IOCTL_ZEP_NOTIFY_ARM2_BUFF_MEMSET, word_addr,
       "IOCTL_ZEP_NOTIFY_ARM2_BUFF_MEMSET succesee", "IOCTL_ZEP_NOTIFY_ARM2_BUFF_MEMSET fail!"},
      {IOCTL_BC_GPIOINIT, BC_GPIOINIT_VALUE,
       "IOCTL_BC_GPIOINIT succesee", "IOCTL_BC_GPIOINIT fail!"},
  };
  // clang-format on
  for (const setup_request &r : requests)
    puts(ioctl(fd, r.number, r.arg) == 0 ? r.success : r.fail);
  // A refused request is only printed; -1 means that the node did not open.
  return fd;
}
