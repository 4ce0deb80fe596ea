/* Counts the signals the power driver raises for it: it takes notifications
 * with F_SETSIG 42 and catches both 42 and SIGIO, blocked until the file
 * named by its argument appears, so that a burst of words finds them all
 * pending. Prints "ready" once set up, then "42: N" and "SIGIO: M". */
#define _GNU_SOURCE
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "../../monitors/camera_power.h"

static volatile sig_atomic_t counts[2];

static void count(int sig) { ++counts[sig == SIGIO ? 1 : 0]; }

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: sigprobe GO-FILE\n");
    return 2;
  }
  sigset_t both;
  sigemptyset(&both);
  sigaddset(&both, LOWPOWER_SIGNAL);
  sigaddset(&both, SIGIO);
  sigprocmask(SIG_BLOCK, &both, NULL);
  struct sigaction act;
  memset(&act, 0, sizeof act);
  act.sa_handler = count;
  sigaction(LOWPOWER_SIGNAL, &act, NULL);
  sigaction(SIGIO, &act, NULL);

  int fd = open(LOWPOWER_NODE, O_RDWR);
  if (fd < 0 || fcntl(fd, F_SETOWN, getpid()) == -1 ||
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_ASYNC) == -1 ||
      fcntl(fd, F_SETSIG, LOWPOWER_SIGNAL) == -1) {
    perror("sigprobe: set-up");
    return 1;
  }
  setvbuf(stdout, NULL, _IOLBF, 0);
  puts("ready");
  while (access(argv[1], F_OK) != 0) usleep(10000);
  sigprocmask(SIG_UNBLOCK, &both, NULL);
  usleep(100000);
  printf("%d: %d\nSIGIO: %d\n", LOWPOWER_SIGNAL, (int)counts[0], (int)counts[1]);
  return 0;
}
