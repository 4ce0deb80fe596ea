// Board-side probe of the driver simulator: each command makes the calls a
// board program makes and prints what came back, so the tests can check the
// simulator against how a kernel driver behaves.
#include "../../monitors/camera_power.h"
#include "../../vellum/vellum_ioctl.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/utsname.h>
#include <termios.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

volatile sig_atomic_t signals_seen = 0;

void count_signal(int) { signals_seen = signals_seen + 1; }
void ignore_signal(int) {}

void install(int sig, void (*fun)(int)) {
  struct sigaction act;
  std::memset(&act, 0, sizeof act);
  act.sa_handler = fun;
  sigaction(sig, &act, nullptr);
}

// Counts SIGUSR1, blocked but for sigsuspend on the mask returned.
sigset_t count_usr1() {
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  sigprocmask(SIG_BLOCK, &block, &old);
  install(SIGUSR1, count_signal);
  return old;
}

int report_open(const char *node) {
  int fd = open(node, O_RDWR);
  if (fd < 0)
    std::printf("open %s: %s\n", node, strerrorname_np(errno));
  else
    std::printf("open %s: ok\n", node);
  return fd;
}

void report(const char *what, long rc) {
  if (rc < 0)
    std::printf("%s: -1 %s\n", what, strerrorname_np(errno));
  else
    std::printf("%s: %ld\n", what, rc);
}

// Opens every argument and reports each result.
int cmd_open(int argc, char **argv) {
  for (int i = 2; i < argc; ++i) report_open(argv[i]);
  return 0;
}

// Counts the notification signals until `argv[2]` of them have come, then
// reads that many words.
int cmd_notify(int argc, char **argv) {
  int want = argc > 2 ? std::atoi(argv[2]) : 1;
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, LOWPOWER_SIGNAL);
  sigprocmask(SIG_BLOCK, &block, &old);
  install(LOWPOWER_SIGNAL, count_signal);
  int fd = report_open(LOWPOWER_NODE);
  fcntl(fd, F_SETOWN, getpid());
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_ASYNC);
  fcntl(fd, F_SETSIG, LOWPOWER_SIGNAL);
  std::printf("ready\n");
  while (signals_seen < want) sigsuspend(&old);
  std::printf("signals: %d\n", static_cast<int>(signals_seen));
  for (int i = 0; i < want; ++i) {
    int word = 0;
    ssize_t n = read(fd, &word, sizeof word);
    std::printf("read %zd: %d\n", n, word);
  }
  return 0;
}

// A held request cut short by a signal without automatic restart.
int cmd_interrupt(int, char **) {
  install(SIGUSR1, ignore_signal);
  int fd = report_open(BACKCAR_NODE);
  std::printf("ready\n");
  errno = 0;
  report("IOCTL_ZEP_OUTOF_READ", ioctl(fd, IOCTL_ZEP_OUTOF_READ));
  return 0;
}

// The argument each request carries, with the request passed as an int as
// 32-bit code does.
int cmd_args(int, char **) {
  int fd = report_open(BACKCAR_NODE);
  unsigned int word = 0x12345678u;
  report("APP_READY", ioctl(fd, static_cast<int>(IOCTL_ZEP_NOTIFY_APP_READY), &word));
  std::printf("word: 0x%08x\n", word);
  report("GPIOINIT", ioctl(fd, static_cast<int>(IOCTL_BC_GPIOINIT), BC_GPIOINIT_VALUE));
  report("unknown", ioctl(fd, 0x4D7Fu, 0));
  return 0;
}

// Reads `argv[2]` times, each when SIGUSR1 comes, and reports each result.
int cmd_read(int argc, char **argv) {
  int times = argc > 2 ? std::atoi(argv[2]) : 1;
  sigset_t old = count_usr1();
  int fd = report_open(LOWPOWER_NODE);
  for (int i = 0; i < times; ++i) {
    std::printf("ready %d\n", i);
    while (signals_seen <= i) sigsuspend(&old);
    int word = -7;
    ssize_t n = read(fd, &word, sizeof word);
    if (n < 0)
      std::printf("read: -1 %s\n", strerrorname_np(errno));
    else
      std::printf("read %zd: %d\n", n, word);
  }
  return 0;
}

// Descriptors the simulator did not open keep the real calls.
int cmd_passthrough(int argc, char **argv) {
  if (argc < 3) return 2;
  int fd = open(argv[2], O_RDWR | O_CREAT | O_TRUNC, 0600);
  report("write", write(fd, "abc", 3));
  lseek(fd, 0, SEEK_SET);
  char buf[8] = {};
  report("read", read(fd, buf, sizeof buf - 1));
  std::printf("data: %s\n", buf);
  int pending = -1;
  int p[2];
  if (pipe(p) == 0 && write(p[1], "xy", 2) == 2)
    report("FIONREAD", ioctl(p[0], FIONREAD, &pending));
  std::printf("pending: %d\n", pending);
  report("close", close(fd));
  return 0;
}

// Prints its argument with the C library's default buffering (no flush),
// then waits for a signal.
int cmd_plain(int argc, char **argv) {
  std::printf("%s\n", argc > 2 ? argv[2] : "plain");
  for (;;) pause();
}

// Ignores SIGTERM, forks a child that does too, and both stay.
int cmd_stay(int, char **) {
  install(SIGTERM, ignore_signal);
  pid_t child = fork();
  if (child == 0) {
    for (;;) pause();
  }
  std::printf("pids %d %d\n", static_cast<int>(getpid()), static_cast<int>(child));
  for (;;) pause();
}

// Ignores SIGTERM and forks a child that does too and leaves the process
// group for a session of its own, keeping standard output open (and the node
// `argv[3]` when named, opened before the fork). With "exit" it then ends
// with status 3, leaving the child behind; else both stay.
int cmd_detach(int argc, char **argv) {
  install(SIGTERM, ignore_signal);
  if (argc > 3 && open(argv[3], O_RDWR) < 0) return 1;
  int p[2];
  if (pipe(p) != 0) return 1;
  pid_t child = fork();
  if (child == 0) {
    setsid();
    char c = 0;
    if (write(p[1], &c, 1) != 1) _exit(1);
    for (;;) pause();
  }
  char c = 0;
  if (read(p[0], &c, 1) != 1) return 1;
  std::printf("pids %d %d\n", static_cast<int>(getpid()), static_cast<int>(child));
  if (argc > 2 && std::strcmp(argv[2], "exit") == 0) return 3;
  for (;;) pause();
}

// As detach with "stay", but the fork is made by a second thread and the
// first one ends: the group's leader waits as a zombie while that thread,
// the child's parent, runs on.
void *detach_thread(void *) {
  char arg0[] = "devsim_probe", arg1[] = "detach";
  char *argv[] = {arg0, arg1, nullptr};
  cmd_detach(2, argv);
  return nullptr;
}

int cmd_thread_detach(int, char **) {
  pthread_t t;
  if (pthread_create(&t, nullptr, detach_thread, nullptr) != 0) return 1;
  pthread_exit(nullptr);
}

// Holds the power node open until SIGTERM; then, as a daemon cleans up,
// closes it, opens it again and says so.
int cmd_cleanup(int, char **) {
  install(SIGTERM, count_signal);
  int fd = report_open(LOWPOWER_NODE);
  std::printf("ready\n");
  std::fflush(stdout);
  while (signals_seen == 0) pause();
  report("close", close(fd));
  fd = report_open(LOWPOWER_NODE);
  report("close", close(fd));
  return 0;
}

// Reads `argv[2]` words from the power driver with blocking reads, then
// prints how many came and their sum.
int cmd_words(int argc, char **argv) {
  long want = argc > 2 ? std::atol(argv[2]) : 1;
  int fd = report_open(LOWPOWER_NODE);
  std::printf("ready\n");
  long got = 0, sum = 0;
  while (got < want) {
    int word = 0;
    ssize_t n = read(fd, &word, sizeof word);
    if (n != sizeof word) break;
    ++got;
    sum += word;
  }
  std::printf("words: %ld sum: %ld\n", got, sum);
  return 0;
}

// Prints each named variable of its environment.
int cmd_env(int argc, char **argv) {
  for (int i = 2; i < argc; ++i) {
    const char *v = std::getenv(argv[i]);
    std::printf("%s%s%s\n", argv[i], v != nullptr ? "=" : " unset", v != nullptr ? v : "");
  }
  return 0;
}

// Prints the folders its loader and its C library were mapped from.
int cmd_loaded(int, char **) {
  std::FILE *maps = std::fopen("/proc/self/maps", "r");
  if (maps == nullptr) return 1;
  char line[4096];
  char loader[4096] = "", libc[4096] = "";
  while (std::fgets(line, sizeof line, maps) != nullptr) {
    char *path = std::strchr(line, '/');
    if (path == nullptr) continue;
    path[std::strcspn(path, "\n")] = '\0';
    char *base = std::strrchr(path, '/');
    char *folder = std::strncmp(base + 1, "ld-linux", 8) == 0 ? loader
                   : std::strcmp(base + 1, "libc.so.6") == 0  ? libc
                                                              : nullptr;
    if (folder == nullptr || *folder != '\0') continue;
    *base = '\0';
    std::snprintf(folder, sizeof loader, "%s", path);
  }
  std::fclose(maps);
  std::printf("loader %s\nlibc %s\n", loader, libc);
  return 0;
}

// Ends with the status `argv[2]` after printing a line to each stream.
int cmd_status(int argc, char **argv) {
  std::printf("out\n");
  std::fprintf(stderr, "err\n");
  return argc > 2 ? std::atoi(argv[2]) : 0;
}

// Opens the power driver `argv[2]` times, each when SIGUSR1 comes.
int cmd_opens(int argc, char **argv) {
  int times = argc > 2 ? std::atoi(argv[2]) : 1;
  sigset_t old = count_usr1();
  std::printf("ready\n");
  for (int i = 0; i < times; ++i) {
    while (signals_seen <= i) sigsuspend(&old);
    report_open(LOWPOWER_NODE);
  }
  return 0;
}

// Reads `argv[2]` bytes from the serial port, prints them in hex and writes
// them back; `argv[3]` times (once by default).
int cmd_echo_port(int argc, char **argv) {
  size_t want = argc > 2 ? static_cast<size_t>(std::atoi(argv[2])) : 1;
  int rounds = argc > 3 ? std::atoi(argv[3]) : 1;
  int fd = report_open("/dev/ttyQV4");
  termios raw{};
  tcgetattr(fd, &raw);
  cfmakeraw(&raw);
  report("tcsetattr", tcsetattr(fd, TCSANOW, &raw));
  std::printf("ready\n");
  for (int round = 0; round < rounds; ++round) {
    unsigned char buf[256];
    size_t got = 0;
    while (got < want && got < sizeof buf) {
      ssize_t n = read(fd, buf + got, want - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    std::printf("got");
    for (size_t i = 0; i < got; ++i) std::printf(" %02x", buf[i]);
    std::printf("\n");
    report("write", write(fd, buf, got));
  }
  return 0;
}

// Says what kind of file each argument is, then the machine uname names.
int cmd_nodes(int argc, char **argv) {
  for (int i = 2; i < argc; ++i) {
    struct stat st;
    if (stat(argv[i], &st) != 0)
      std::printf("%s: %s\n", argv[i], strerrorname_np(errno));
    else if (S_ISCHR(st.st_mode))
      std::printf("%s: character device\n", argv[i]);
    else
      std::printf("%s: not a character device (mode %o)\n", argv[i],
                  static_cast<unsigned>(st.st_mode));
  }
  struct utsname u;
  if (uname(&u) == 0) std::printf("machine: %s\n", u.machine);
  return 0;
}

// How a stat result shows: the file's type, major:minor and permissions.
void print_stat(const char *how, int rc, const struct stat &st) {
  if (rc != 0) {
    std::printf(" %s %s", how, strerrorname_np(errno));
    return;
  }
  const char *type = S_ISCHR(st.st_mode)    ? "chr"
                     : S_ISREG(st.st_mode)  ? "reg"
                     : S_ISSOCK(st.st_mode) ? "sock"
                     : S_ISLNK(st.st_mode)  ? "lnk"
                                            : "other";
  std::printf(" %s %s %u:%u %03o", how, type, major(st.st_rdev), minor(st.st_rdev),
              static_cast<unsigned>(st.st_mode & 07777));
}

// What each way of looking at a node says of it: stat, lstat, fstatat,
// access, fopen and fstat of its descriptor, one line a node.
int cmd_look(int argc, char **argv) {
  for (int i = 2; i < argc; ++i) {
    const char *path = argv[i];
    struct stat st;
    std::printf("%s:", path);
    print_stat("stat", stat(path, &st), st);
    print_stat("lstat", lstat(path, &st), st);
    print_stat("fstatat", fstatat(AT_FDCWD, path, &st, 0), st);
    std::printf(" access %s", access(path, R_OK | W_OK) == 0 ? "ok" : strerrorname_np(errno));
    FILE *f = std::fopen(path, "r+");
    if (f == nullptr) {
      std::printf(" fopen %s\n", strerrorname_np(errno));
      continue;
    }
    print_stat("fstat", fstat(fileno(f), &st), st);
    std::fclose(f);
    std::printf("\n");
  }
  return 0;
}

// Requests through copies of one descriptor: dup, dup2, F_DUPFD and
// F_DUPFD_CLOEXEC, each closed in turn; the original is closed first.
int cmd_dups(int argc, char **argv) {
  const char *node = argc > 2 ? argv[2] : LOWPOWER_NODE;
  bool zone = std::strcmp(node, "/dev/vlm") == 0;
  int fd = report_open(node);
  int copies[] = {dup(fd), dup2(fd, 40), fcntl(fd, F_DUPFD, 50), fcntl(fd, F_DUPFD_CLOEXEC, 60)};
  report("close original", close(fd));
  for (int copy : copies) {
    if (zone) {
      VELLUM_INFO_T info;
      u32 count = 0;
      WIN32_IOCTL_DATA data = {nullptr, 0, &info, sizeof info, &count};
      report("READ_INFO", ioctl(copy, IOCTL_VELLUM_READ_INFO, &data));
    } else {
      report("OUTOF_READ", ioctl(copy, static_cast<int>(LOWPOWER_OUTOF_READ)));
    }
    std::printf("closing copy\n");
    report("close", close(copy));
  }
  return 0;
}

// Zone requests with bad addresses in the record and in each buffer.
int cmd_bad_zone(int, char **) {
  int fd = report_open("/dev/vlm");
  void *unmapped = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  u32 *bad = static_cast<u32 *>(unmapped);
  u32 in[2] = {0x10060, 0x500};
  u32 out = 0, count = 0;
  report("record", ioctl(fd, IOCTL_VELLUM_READ, bad));
  WIN32_IOCTL_DATA bad_in = {bad, 4, &out, 4, &count};
  report("in buffer", ioctl(fd, IOCTL_VELLUM_READ, &bad_in));
  WIN32_IOCTL_DATA bad_out = {in, 4, bad, 4, &count};
  report("out buffer", ioctl(fd, IOCTL_VELLUM_READ, &bad_out));
  WIN32_IOCTL_DATA bad_count = {in, 4, &out, 4, bad};
  report("count", ioctl(fd, IOCTL_VELLUM_READ, &bad_count));
  WIN32_IOCTL_DATA bad_write = {in, 8, nullptr, 0, nullptr};
  bad_write.pInBuf = bad;
  report("write in buffer", ioctl(fd, IOCTL_VELLUM_WRITE, &bad_write));
  u32 index = 3;
  WIN32_IOCTL_DATA bad_binary = {&index, 4, bad, 8, nullptr};
  report("binary data", ioctl(fd, IOCTL_VELLUM_WRITE_BINARY, &bad_binary));
  WIN32_IOCTL_DATA short_in = {in, 2, &out, 4, &count};
  report("short in buffer", ioctl(fd, IOCTL_VELLUM_READ, &short_in));
  VELLUM_INFO_T info;
  WIN32_IOCTL_DATA bad_info = {nullptr, 0, bad, sizeof info, &count};
  report("info", ioctl(fd, IOCTL_VELLUM_READ_INFO, &bad_info));
  WIN32_IOCTL_DATA good = {in, 4, &out, 4, &count};
  report("good", ioctl(fd, IOCTL_VELLUM_READ, &good));
  return 0;
}

// The port's settings and modem lines as a UART keeps them: 8E2 at 9600,
// then each modem-line request.
int cmd_modem(int, char **) {
  int fd = report_open("/dev/ttyQV4");
  termios t{};
  tcgetattr(fd, &t);
  cfmakeraw(&t);
  cfsetspeed(&t, B9600);
  t.c_cflag |= PARENB | CSTOPB | CREAD;
  report("tcsetattr", tcsetattr(fd, TCSANOW, &t));
  termios back{};
  tcgetattr(fd, &back);
  std::printf("parity %s stop bits %d size %s speed %s\n",
              (back.c_cflag & PARENB) ? "even" : "none", (back.c_cflag & CSTOPB) ? 2 : 1,
              (back.c_cflag & CSIZE) == CS8 ? "8" : "other",
              cfgetospeed(&back) == B9600 ? "9600" : "other");
  int lines = 0;
  report("TIOCMGET", ioctl(fd, TIOCMGET, &lines));
  std::printf("lines 0x%x\n", lines);
  int dtr = TIOCM_DTR;
  report("TIOCMBIC", ioctl(fd, TIOCMBIC, &dtr));
  report("TIOCMGET", ioctl(fd, TIOCMGET, &lines));
  std::printf("lines 0x%x\n", lines);
  report("TIOCMBIS", ioctl(fd, TIOCMBIS, &dtr));
  report("TIOCMGET", ioctl(fd, TIOCMGET, &lines));
  std::printf("lines 0x%x\n", lines);
  int none = 0;
  report("TIOCMSET", ioctl(fd, TIOCMSET, &none));
  report("TIOCMGET", ioctl(fd, TIOCMGET, &lines));
  std::printf("lines 0x%x\n", lines);
  return 0;
}

// A non-blocking read with no word ready, then one once a word is there.
int cmd_nonblock(int, char **) {
  int fd = open(LOWPOWER_NODE, O_RDWR | O_NONBLOCK);
  int word = 0;
  report("read", read(fd, &word, sizeof word));
  std::printf("ready\n");
  pollfd p = {fd, POLLIN, 0};
  report("poll", poll(&p, 1, -1));
  report("read", read(fd, &word, sizeof word));
  std::printf("word %d\n", word);
  return 0;
}

// Keeps the power driver open as descriptor 9 across exec of itself, which
// then makes a request through it ("kept").
int cmd_exec_keep(int, char **argv) {
  int fd = report_open(LOWPOWER_NODE);
  dup2(fd, 9);
  close(fd);
  std::fflush(stdout);
  char kept[] = "kept";
  char *args[] = {argv[0], kept, nullptr};
  execv(argv[0], args);
  report("exec", -1);
  return 1;
}

int cmd_kept(int, char **) {
  struct stat st;
  print_stat("fstat", fstat(9, &st), st);
  std::printf("\n");
  report("OUTOF_READ", ioctl(9, static_cast<int>(LOWPOWER_OUTOF_READ)));
  report("close", close(9));
  return 0;
}

// What the notification signal of F_SETSIG carries, taken by sigwaitinfo
// and by a handler.
volatile sig_atomic_t handler_fd = -1;
volatile sig_atomic_t handler_code = 0;
void note_info(int, siginfo_t *info, void *) {
  handler_fd = info->si_fd;
  handler_code = info->si_code;
}

int cmd_sigfd(int, char **) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, LOWPOWER_SIGNAL);
  sigprocmask(SIG_BLOCK, &set, nullptr);
  int fd = report_open(LOWPOWER_NODE);
  fcntl(fd, F_SETOWN, getpid());
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_ASYNC);
  fcntl(fd, F_SETSIG, LOWPOWER_SIGNAL);
  std::printf("ready\n");
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  int sig = sigwaitinfo(&set, &info);
  std::printf("sigwaitinfo %d: si_fd is %s, si_code %d\n", sig,
              info.si_fd == fd ? "the descriptor" : "not the descriptor", info.si_code);
  struct sigaction act;
  std::memset(&act, 0, sizeof act);
  act.sa_sigaction = note_info;
  act.sa_flags = SA_SIGINFO;
  sigaction(LOWPOWER_SIGNAL, &act, nullptr);
  std::printf("ready\n");
  sigset_t none;
  sigemptyset(&none);
  while (handler_code == 0) sigsuspend(&none);
  std::printf("handler: si_fd is %s, si_code %d\n",
              handler_fd == fd ? "the descriptor" : "not the descriptor",
              static_cast<int>(handler_code));
  return 0;
}

// Nodes named from the folder /dev: by openat and fstatat of a descriptor
// of it, then from it as the working folder.
int cmd_from_dev(int, char **) {
  int dir = open("/dev", O_RDONLY | O_DIRECTORY);
  struct stat st;
  std::printf("zone:");
  print_stat("fstatat", fstatat(dir, "vlm", &st, 0), st);
  std::printf("\n");
  int fd = openat(dir, "vlm", O_RDWR);
  report("openat", fd < 0 ? -1 : 0);
  close(fd);
  if (chdir("/dev") != 0) return 1;
  std::printf("power:");
  print_stat("stat", stat("./low_power", &st), st);
  std::printf(" access %s\n", access("low_power", F_OK) == 0 ? "ok" : strerrorname_np(errno));
  fd = open("low_power", O_RDWR);
  report("open", fd < 0 ? -1 : 0);
  close(fd);
  return 0;
}

// Opens low_power and sleeps until it has a word, in the call named by
// argv[2]: read, poll, select, epoll or sigwait (for its signal); with
// "pipe", polls a pipe of its own instead.
int cmd_waitin(int argc, char **argv) {
  const char *how = argc > 2 ? argv[2] : "read";
  sigset_t sigs;
  sigemptyset(&sigs);
  sigaddset(&sigs, LOWPOWER_SIGNAL);
  sigprocmask(SIG_BLOCK, &sigs, nullptr);
  int fd = open(LOWPOWER_NODE, O_RDWR);
  if (fd < 0) return 1;
  std::printf("ready\n");
  int got = -1;
  if (std::strcmp(how, "read") == 0) {
    int word = 0;
    got = static_cast<int>(read(fd, &word, sizeof word));
  } else if (std::strcmp(how, "poll") == 0) {
    pollfd p = {fd, POLLIN, 0};
    got = poll(&p, 1, -1);
  } else if (std::strcmp(how, "select") == 0) {
    fd_set in;
    FD_ZERO(&in);
    FD_SET(fd, &in);
    got = select(fd + 1, &in, nullptr, nullptr, nullptr);
  } else if (std::strcmp(how, "epoll") == 0) {
    int ep = epoll_create1(0);
    epoll_event e = {};
    e.events = EPOLLIN;
    epoll_ctl(ep, EPOLL_CTL_ADD, fd, &e);
    got = epoll_wait(ep, &e, 1, -1);
  } else if (std::strcmp(how, "sigwait") == 0) {
    got = sigwaitinfo(&sigs, nullptr);
  } else if (std::strcmp(how, "pipe") == 0) {
    int p[2];
    if (pipe(p) != 0) return 1;
    pollfd w = {p[0], POLLIN, 0};
    got = poll(&w, 1, -1);
  }
  std::printf("woke: %d\n", got > 0 ? 1 : got);
  return 0;
}

// Opens the zone as a file to be made and emptied, then reads index 0x10060.
int cmd_truncate(int, char **) {
  int fd = open("/dev/vlm", O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) {
    report("open", -1);
    return 0;
  }
  u32 index = 0x10060, value = 0, count = 0;
  WIN32_IOCTL_DATA data = {&index, 4, &value, 4, &count};
  report("READ", ioctl(fd, IOCTL_VELLUM_READ, &data));
  std::printf("value 0x%x\n", value);
  return 0;
}

struct command {
  const char *name;
  int (*run)(int, char **);
};

constexpr command commands[] = {
    {"open", cmd_open},
    {"notify", cmd_notify},
    {"interrupt", cmd_interrupt},
    {"args", cmd_args},
    {"read", cmd_read},
    {"passthrough", cmd_passthrough},
    {"plain", cmd_plain},
    {"stay", cmd_stay},
    {"detach", cmd_detach},
    {"thread-detach", cmd_thread_detach},
    {"cleanup", cmd_cleanup},
    {"words", cmd_words},
    {"env", cmd_env},
    {"status", cmd_status},
    {"opens", cmd_opens},
    {"echo-port", cmd_echo_port},
    {"nodes", cmd_nodes},
    {"look", cmd_look},
    {"dups", cmd_dups},
    {"bad-zone", cmd_bad_zone},
    {"modem", cmd_modem},
    {"nonblock", cmd_nonblock},
    {"exec-keep", cmd_exec_keep},
    {"kept", cmd_kept},
    {"sigfd", cmd_sigfd},
    {"from-dev", cmd_from_dev},
    {"waitin", cmd_waitin},
    {"truncate", cmd_truncate},
    {"loaded", cmd_loaded},
};

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  // "plain" shows what a program that leaves stdio alone does.
  if (std::strcmp(argv[1], "plain") != 0) setvbuf(stdout, nullptr, _IOLBF, 0);
  for (const command &c : commands)
    if (std::strcmp(c.name, argv[1]) == 0) return c.run(argc, argv);
  return 2;
}
