// evtmon: learns of low-power transitions from the power driver through an
// asynchronous signal and prints each one. Runs until killed.
#include "evtmon.h"

#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "../camera_power.h"
#include "../lines.h"

int lowpower_fd = -1;
int backcar_fd = -1;

// SIGIO would end the process: a notification comes as SIGIO between O_ASYNC
// and F_SETSIG, and whenever the kernel cannot queue another chosen signal
// (the pending-signal limit). It is ignored for the whole run; a word whose
// signal was lost waits for the next handler run.
static void ignore_sigio() {
  struct sigaction ignore;
  memset(&ignore, 0, sizeof ignore);
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGIO, &ignore, nullptr);
}

static void install(int sig, void (*handler)(int)) {
  struct sigaction act;
  memset(&act, 0, sizeof act);
  act.sa_handler = handler;
  sigaction(sig, &act, nullptr);
}

// Steps shared by both set-ups: own the notifications, turn them on, pick
// the signal. Any result but -1 is success.
static void notify_setup(int fd, int sig) {
  puts(fcntl(fd, F_SETOWN, getpid()) != -1 ? "F_SETOWN success" : "F_SETOWN fail");
  int flags = fcntl(fd, F_GETFL);
  puts(flags != -1 ? "F_GETFL success" : "F_GETFL fail");
  puts(fcntl(fd, F_SETFL, flags | O_ASYNC) != -1 ? "F_SETFL success" : "F_SETFL fail");
  puts(fcntl(fd, F_SETSIG, sig) != -1 ? "F_SETSIG success" : "F_SETSIG fail");
}

// One request of the reverse-gear set-up and the line for each outcome.
struct setup_request {
  unsigned int number;
  unsigned long arg;
  const char *success;
  const char *fail;
};

void lowpower_signal_fun(int) {
  report_status(lowpower_fd, "read lowpower_signal_status fail", "lowpower_signal_status",
                "into lowpower!", "outof lowpower!");
}

void backcar_signal_fun(int) {
  report_status(backcar_fd, "read backcar_signal_status fail", "backcar_signal_status",
                "into backcar!", "outof backcar!");
}

void lowpower_init() {
  ignore_sigio();
  install(LOWPOWER_SIGNAL, lowpower_signal_fun);
  lowpower_fd = open(LOWPOWER_NODE, O_RDWR);
  if (lowpower_fd < 0) puts("can't open low power!");
  notify_setup(lowpower_fd, LOWPOWER_SIGNAL);
}

void backcar_init() {
  ignore_sigio();
  install(BACKCAR_SIGNAL, backcar_signal_fun);
  backcar_fd = open(BACKCAR_NODE, O_RDWR);
  if (backcar_fd < 0) puts("open backcar driver fail!");
  // The first three requests share one word; the last carries its value itself.
  int32_t word = 0;
  const unsigned long word_addr = reinterpret_cast<unsigned long>(&word);
  // clang-format off
  const setup_request requests[] = {
      {IOCTL_ZEP_NOTIFY_APP_READY, word_addr,
       "IOCTL_ZEP_NOTIFY_APP_READY succesee",
       "IOCTL_ZEP_NOTIFY_APP_READY fail!"},
      {IOCTL_ZEP_NOTIFY_ARM2_STOP, word_addr,
       "IOCTL_ZEP_NOTIFY_ARM2_STOP succesee ",
       "IOCTL_ZEP_NOTIFY_ARM2_STOP fail!"},
      {IOCTL_ZEP_NOTIFY_ARM2_BUFF_MEMSET, word_addr,
       "IOCTL_ZEP_NOTIFY_ARM2_BUFF_MEMSET succesee",
       "IOCTL_ZEP_NOTIFY_ARM2_BUFF_MEMSET fail!"},
      {IOCTL_BC_GPIOINIT, BC_GPIOINIT_VALUE,
       "IOCTL_BC_GPIOINIT succesee",
       "IOCTL_BC_GPIOINIT fail!"},
  };
  // clang-format on
  // Result 0 is success, any other result failure.
  for (const setup_request &r : requests)
    puts(ioctl(backcar_fd, r.number, r.arg) == 0 ? r.success : r.fail);
  notify_setup(backcar_fd, BACKCAR_SIGNAL);
}

int main() {
  // Lines must reach a pipe or a log file as they are printed.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  evtmon_start();
  for (;;) usleep(100000);
}
