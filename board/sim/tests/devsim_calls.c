// Board-side calls on the drivers' nodes beyond the monitors' own, each
// printing what came back: the tests play them on the simulator and on the
// kernel bed and compare the transcripts.
//   ppoll    ppoll with SIGUSR1 let in: a signal, then a word
//   vectors  readv, pread, lseek and write on a power node; read, write,
//            lseek and pread on the zone
//   requests requests no driver serves, a word request through a bad address,
//            the requests the kernel serves for every file, a request on a
//            descriptor closed
//   files    access modes, and the calls of files with a size, on the nodes
//   paths    paths and open flags the kernel settles before the driver
//   polls    poll, select and epoll asking to write, a hang-up polled;
//            isatty of the zone
//   names    a descriptor's link in /proc, ttyname and realpath of the nodes
//   held     a held request that SIGUSR1 (no SA_RESTART) cuts short
//   reheld   a held request that SIGUSR1 (SA_RESTART) cuts short: made again
//   reread   a read on a power node, SIGUSR1 set by signal() (SA_RESTART);
//            with "plain", by sigaction without SA_RESTART
//   stores   a zone value and the port's settings changed, for the next
//            scenario to find as they were before
//   exec     a descriptor kept across exec and one opened O_CLOEXEC
#define _GNU_SOURCE
#include "../../monitors/camera_power.h"
#include "../../vellum/vellum_ioctl.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/select.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/uio.h>
#include <termios.h>
#include <unistd.h>

static void report(const char *what, long rc) {
  if (rc < 0)
    printf("%s: -1 %s\n", what, strerrorname_np(errno));
  else
    printf("%s: %ld\n", what, rc);
}

static volatile sig_atomic_t usr1 = 0;
static void on_usr1(int sig) {
  (void)sig;
  usr1 = usr1 + 1;
}

static int cmd_ppoll(void) {
  struct sigaction act;
  memset(&act, 0, sizeof act);
  act.sa_handler = on_usr1;
  sigaction(SIGUSR1, &act, NULL);
  sigset_t block, none;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  sigprocmask(SIG_BLOCK, &block, NULL);
  sigemptyset(&none);
  int fd = open(LOWPOWER_NODE, O_RDWR);
  for (int i = 0; i < 2; i++) {
    struct pollfd p = {fd, POLLIN, 0};
    printf("ready %d\n", i);
    int rc = ppoll(&p, 1, NULL, &none);
    if (rc < 0)
      printf("ppoll: -1 %s, SIGUSR1 %d\n", strerrorname_np(errno), (int)usr1);
    else
      printf("ppoll: %d, revents 0x%x\n", rc, p.revents);
  }
  int word = 0;
  report("read", read(fd, &word, sizeof word));
  printf("word %d\n", word);
  report("close", close(fd));
  return 0;
}

static int cmd_vectors(void) {
  int fd = open(LOWPOWER_NODE, O_RDWR | O_NONBLOCK);
  printf("ready\n");
  struct pollfd p = {fd, POLLIN, 0};
  poll(&p, 1, -1);
  unsigned char a[2] = {0, 0}, b[2] = {0, 0};
  struct iovec v[2] = {{a, 2}, {b, 2}};
  ssize_t n = readv(fd, v, 2);
  if (n < 0)
    report("readv", -1);
  else
    printf("readv: %zd, %02x%02x %02x%02x\n", n, a[0], a[1], b[0], b[1]);
  int word = 0;
  report("pread", pread(fd, &word, sizeof word, 0));
  report("lseek", lseek(fd, 4, SEEK_SET));
  report("write", write(fd, "x", 1));
  report("close", close(fd));
  int zone = open(VELLUM_NODE, O_RDWR);
  char buf[8];
  report("zone read", read(zone, buf, 4));
  report("zone write", write(zone, buf, 4));
  report("zone lseek", lseek(zone, 0, SEEK_END));
  report("zone pread", pread(zone, buf, 4, 0));
  report("zone close", close(zone));
  return 0;
}

static int cmd_requests(void) {
  int lp = open(LOWPOWER_NODE, O_RDWR);
  int bc = open(BACKCAR_NODE, O_RDWR);
  int zone = open(VELLUM_NODE, O_RDWR);
  int on = 1;
  report("low_power 0x80084d01", ioctl(lp, 0x80084D01u, 0));
  report("backcardrv LOWPOWER_OUTOF_READ", ioctl(bc, LOWPOWER_OUTOF_READ, 0));
  report("APP_READY null", ioctl(bc, IOCTL_ZEP_NOTIFY_APP_READY, (void *)0));
  report("APP_READY bad", ioctl(bc, IOCTL_ZEP_NOTIFY_APP_READY, (void *)16));
  report("zone function 0x207 null", ioctl(zone, 0x22081Cu, 0));
  report("zone FIONBIO", ioctl(zone, FIONBIO, &on));
  report("low_power FIONBIO", ioctl(lp, FIONBIO, &on));
  report("backcardrv FIOCLEX", ioctl(bc, FIOCLEX, 0));
  printf("backcardrv cloexec %d\n", (fcntl(bc, F_GETFD) & FD_CLOEXEC) != 0);
  int size = 0;
  report("zone FIOQSIZE", ioctl(zone, FIOQSIZE, &size));
  report("close zone", close(zone));
  report("close backcardrv", close(bc));
  report("close low_power", close(lp));
  report("request on a closed descriptor", ioctl(zone, IOCTL_VELLUM_READ, 0));
  return 0;
}

static void report_mode(const char *what, int fd) {
  int fl = fcntl(fd, F_GETFL);
  printf("%s: access %d nonblock %d\n", what, fl & O_ACCMODE, (fl & O_NONBLOCK) != 0);
}

static int cmd_files(void) {
  int ro = open(LOWPOWER_NODE, O_RDONLY | O_NONBLOCK);
  int wo = open(BACKCAR_NODE, O_WRONLY);
  report_mode("low_power", ro);
  report_mode("backcardrv", wo);
  int word = 0;
  report("read read-only", read(ro, &word, sizeof word));
  report("write read-only", write(ro, &word, sizeof word));
  report("read write-only", read(wo, &word, sizeof word));
  report("write write-only", write(wo, &word, sizeof word));
  report("APP_READY write-only", ioctl(wo, IOCTL_ZEP_NOTIFY_APP_READY, &word));
  report("fsync", fsync(ro));
  void *m = mmap(NULL, 4096, PROT_READ, MAP_SHARED, ro, 0);
  report("mmap", m == MAP_FAILED ? -1 : 0);
  report("close", close(ro));
  report("close", close(wo));
  int zone = open(VELLUM_NODE, O_RDWR);
  int zone_wo = open(VELLUM_NODE, O_WRONLY);
  report_mode("zone", zone_wo);
  char buf[8];
  report("zone read write-only", read(zone_wo, buf, 4));
  report("zone ftruncate", ftruncate(zone, 0));
  report("zone fsync", fsync(zone));
  m = mmap(NULL, 4096, PROT_READ, MAP_SHARED, zone, 0);
  report("zone mmap", m == MAP_FAILED ? -1 : 0);
  report("zone fallocate", fallocate(zone, 0, 0, 4096));
  int p[2];
  if (pipe(p) == 0) report("zone sendfile", sendfile(p[1], zone, NULL, 4));
  report("close", close(zone_wo));
  report("close", close(zone));
  return 0;
}

static void try_open(const char *what, const char *path, int flags) {
  int fd = open(path, flags, 0644);
  if (fd < 0) {
    report(what, -1);
    return;
  }
  int word = 0;
  int rc = ioctl(fd, IOCTL_ZEP_NOTIFY_APP_READY, &word);
  printf("%s: open, request %s\n", what, rc < 0 ? strerrorname_np(errno) : "0");
  close(fd);
}

static int cmd_paths(void) {
  try_open("O_PATH", "/dev/backcardrv", O_PATH);
  try_open("O_DIRECTORY", "/dev/backcardrv", O_RDWR | O_DIRECTORY);
  try_open("a slash after", "/dev/backcardrv/", O_RDWR);
  try_open("two slashes", "/dev//backcardrv", O_RDWR);
  try_open("dots", "/dev/./../dev/backcardrv", O_RDWR);
  try_open("O_CREAT|O_EXCL", "/dev/backcardrv", O_RDWR | O_CREAT | O_EXCL);
  try_open("O_CREAT|O_TRUNC|O_NOCTTY", "/dev/backcardrv", O_RDWR | O_CREAT | O_TRUNC | O_NOCTTY);
  return 0;
}

static int cmd_polls(void) {
  int lp = open(LOWPOWER_NODE, O_RDWR);
  int zone = open(VELLUM_NODE, O_RDWR);
  struct pollfd p[2] = {{lp, POLLIN | POLLOUT, 0}, {zone, POLLIN | POLLOUT, 0}};
  int n = poll(p, 2, 0);
  printf("poll: %d, low_power 0x%x, zone 0x%x\n", n, p[0].revents, p[1].revents);
  fd_set w;
  FD_ZERO(&w);
  FD_SET(lp, &w);
  struct timeval none = {0, 0};
  n = select(lp + 1, NULL, &w, NULL, &none);
  printf("select to write: %d\n", n);
  int ep = epoll_create1(EPOLL_CLOEXEC);
  struct epoll_event e = {.events = EPOLLIN | EPOLLOUT};
  report("epoll_ctl", epoll_ctl(ep, EPOLL_CTL_ADD, lp, &e));
  n = epoll_wait(ep, &e, 1, 0);
  printf("epoll_wait: %d\n", n);
  printf("isatty zone: %d\n", isatty(zone));
  printf("ready\n");
  p[0].events = POLLIN | POLLOUT;
  n = poll(p, 1, -1);
  printf("poll after the hang-up: %d, 0x%x\n", n, p[0].revents);
  report("close", close(zone));
  report("close", close(lp));
  return 0;
}

static void show_link(const char *what, int fd) {
  char path[64], link[256];
  snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(path, link, sizeof link - 1);
  if (n < 0) {
    report(what, -1);
    return;
  }
  link[n] = '\0';
  printf("%s: %s\n", what, link);
}

static int cmd_names(void) {
  int bc = open(BACKCAR_NODE, O_RDWR);
  int zone = open(VELLUM_NODE, O_RDWR);
  show_link("link backcardrv", bc);
  show_link("link zone", zone);
  char *name = ttyname(zone);
  printf("ttyname zone: %s\n", name != NULL ? name : strerrorname_np(errno));
  char real[4096];
  printf("realpath: %s\n", realpath("/dev/./vlm", real) != NULL ? real : strerrorname_np(errno));
  char *made = realpath("/dev//backcardrv", NULL);
  printf("realpath: %s\n", made != NULL ? made : strerrorname_np(errno));
  free(made);
  report("close", close(zone));
  report("close", close(bc));
  return 0;
}

// A request the scenario holds, with a SIGUSR1 handler of the given flags.
static int held_with(int flags) {
  struct sigaction act;
  memset(&act, 0, sizeof act);
  act.sa_handler = on_usr1;
  act.sa_flags = flags;
  sigaction(SIGUSR1, &act, NULL);
  int fd = open(LOWPOWER_NODE, O_RDWR);
  report("OUTOF_READ", ioctl(fd, LOWPOWER_OUTOF_READ, 0));
  printf("SIGUSR1 %d\n", (int)usr1);
  report("close", close(fd));
  return 0;
}

static int cmd_held(void) { return held_with(0); }

static int cmd_reheld(void) { return held_with(SA_RESTART); }

static int cmd_reread(const char *how) {
  if (strcmp(how, "plain") == 0) {
    struct sigaction act;
    memset(&act, 0, sizeof act);
    act.sa_handler = on_usr1;
    sigaction(SIGUSR1, &act, NULL);
  } else {
    signal(SIGUSR1, on_usr1);
  }
  struct sigaction now;
  sigaction(SIGUSR1, NULL, &now);
  printf("own handler %d, SA_RESTART %d, SA_SIGINFO %d\n", now.sa_handler == on_usr1,
         (now.sa_flags & SA_RESTART) != 0, (now.sa_flags & SA_SIGINFO) != 0);
  int fd = open(LOWPOWER_NODE, O_RDWR);
  int word = 0;
  printf("ready\n");
  report("read", read(fd, &word, sizeof word));
  printf("word %d, SIGUSR1 %d\n", word, (int)usr1);
  report("close", close(fd));
  return 0;
}

static int cmd_stores(void) {
  int zone = open(VELLUM_NODE, O_RDWR);
  u32 pair[2] = {0x20, 0x99};
  WIN32_IOCTL_DATA data = {pair, sizeof pair, NULL, 0, NULL};
  report("WRITE", ioctl(zone, IOCTL_VELLUM_WRITE, &data));
  report("close", close(zone));
  int port = open("/dev/ttyQV4", O_RDWR | O_NOCTTY);
  struct termios t;
  report("tcgetattr", tcgetattr(port, &t));
  cfmakeraw(&t);
  cfsetspeed(&t, B57600);
  t.c_cflag |= PARENB | CSTOPB;
  t.c_cflag &= ~(HUPCL | CLOCAL);
  report("tcsetattr", tcsetattr(port, TCSANOW, &t));
  report("close", close(port));
  return 0;
}

static int cmd_exec(char **argv) {
  int keep = open(BACKCAR_NODE, O_RDWR);
  int gone = open(LOWPOWER_NODE, O_RDWR | O_CLOEXEC);
  char a[16], b[16];
  snprintf(a, sizeof a, "%d", keep);
  snprintf(b, sizeof b, "%d", gone);
  fflush(stdout);
  execl(argv[0], argv[0], "execd", a, b, (char *)NULL);
  report("exec", -1);
  return 1;
}

static int cmd_execd(char **argv) {
  int keep = atoi(argv[2]), gone = atoi(argv[3]);
  report("kept F_GETFD", fcntl(keep, F_GETFD));
  report("gone F_GETFD", fcntl(gone, F_GETFD));
  int word = 0;
  report("ARM2_STOP", ioctl(keep, IOCTL_ZEP_NOTIFY_ARM2_STOP, &word));
  printf("word %d\n", word);
  report("close", close(keep));
  return 0;
}

int main(int argc, char **argv) {
  setvbuf(stdout, NULL, _IOLBF, 0);
  if (argc < 2) return 2;
  if (strcmp(argv[1], "ppoll") == 0) return cmd_ppoll();
  if (strcmp(argv[1], "vectors") == 0) return cmd_vectors();
  if (strcmp(argv[1], "requests") == 0) return cmd_requests();
  if (strcmp(argv[1], "files") == 0) return cmd_files();
  if (strcmp(argv[1], "stores") == 0) return cmd_stores();
  if (strcmp(argv[1], "held") == 0) return cmd_held();
  if (strcmp(argv[1], "reheld") == 0) return cmd_reheld();
  if (strcmp(argv[1], "reread") == 0) return cmd_reread(argc > 2 ? argv[2] : "");
  if (strcmp(argv[1], "names") == 0) return cmd_names();
  if (strcmp(argv[1], "paths") == 0) return cmd_paths();
  if (strcmp(argv[1], "polls") == 0) return cmd_polls();
  if (strcmp(argv[1], "exec") == 0) return cmd_exec(argv);
  if (strcmp(argv[1], "execd") == 0 && argc > 3) return cmd_execd(argv);
  return 2;
}
