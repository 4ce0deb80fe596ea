// lpwait: follows the power driver both through SIGIO notifications and by
// reading its status word in a loop. Ends with status 1 when a read fails.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "../camera_power.h"
#include "../lines.h"

int lowpower_fd = -1;

void low_power_signal_fun(int) {
  report_status(lowpower_fd, "read lowpower_signal_status fail", "lowpower_signal_status",
                "into lowpower!", "outof lowpower!");
}

int main() {
  // Lines must reach a pipe or a log file as they are printed.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  int32_t status = 0;

  struct sigaction act;
  memset(&act, 0, sizeof act);
  act.sa_handler = low_power_signal_fun;
  sigaction(SIGIO, &act, nullptr);

  lowpower_fd = open(LOWPOWER_NODE, O_RDWR);
  if (lowpower_fd < 0) puts("can't open low power!");
  fcntl(lowpower_fd, F_SETOWN, getpid());
  fcntl(lowpower_fd, F_SETFL, fcntl(lowpower_fd, F_GETFL) | O_ASYNC);
  puts("wait for low power signal...");

  for (;;) {
    if (read(lowpower_fd, &status, sizeof status) < 0) {
      // A notification that cuts a waiting read short is no failed read.
      if (errno == EINTR) continue;
      puts("read lowpower_read_status fail");
      close(lowpower_fd);
      return 1;
    }
    printf("lowpower_read_status: %ld\n", static_cast<long>(status));
    usleep(100000);
  }
}
