// evtread: waits for the end of reverse gear and the end of low power at the
// same time, one thread per driver, each with one blocking request.
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>

#include "../camera_power.h"

// The descriptors stay open until the process ends.
void *backcar_thread_fun(void *) {
  int fd = open(BACKCAR_NODE, O_RDWR);
  if (fd < 0) puts("open backcar driver fail!");
  puts(ioctl(fd, IOCTL_ZEP_OUTOF_READ) == 0 ? "IOCTL_ZEP_OUTOF_READ succesee"
                                            : "IOCTL_ZEP_OUTOF_READ fail!");
  return nullptr;
}

void *lowpower_thread_fun(void *) {
  int fd = open(LOWPOWER_NODE, O_RDWR);
  puts(fd < 0 ? "can't open low power!" : "open low power success");
  puts(ioctl(fd, LOWPOWER_OUTOF_READ) == 0 ? "LOWPOWER_OUTOF_READ succesee"
                                           : "LOWPOWER_OUTOF_READ fail!");
  return nullptr;
}

int main() {
  // Lines must reach a pipe or a log file as they are printed.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  pthread_t backcar, lowpower;
  if (int rc = pthread_create(&backcar, nullptr, backcar_thread_fun, nullptr); rc != 0) {
    puts(strerror(rc));
    return -1;
  }
  if (int rc = pthread_create(&lowpower, nullptr, lowpower_thread_fun, nullptr); rc != 0) {
    puts(strerror(rc));
    return -1;
  }
  pthread_join(backcar, nullptr);
  pthread_join(lowpower, nullptr);
  return 0;
}
