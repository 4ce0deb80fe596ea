#include "process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char **environ;

namespace devsim {

namespace fs = std::filesystem;

TempFolder::TempFolder(const std::string &prefix) {
  remove_abandoned_folders(prefix);
  std::string tmpl =
      (fs::temp_directory_path() / (prefix + "-" + std::to_string(::getpid()) + "-XXXXXX"))
          .string();
  if (mkdtemp(tmpl.data()) == nullptr)
    throw std::runtime_error("cannot make a temporary folder: " +
                             std::string(std::strerror(errno)));
  path_ = tmpl;
  // The lock tells a sweep in another PID namespace that the owner lives.
  lock_ = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (lock_ >= 0) ::flock(lock_, LOCK_EX);
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
  if (lock_ >= 0) ::close(lock_);
}

namespace {

// Whether process `pid` runs: there, and not a zombie.
bool alive(int pid) {
  if (::kill(pid, 0) != 0 && errno == ESRCH) return false;
  // Read by hand: a read of a process that went after the open fails with
  // ESRCH, which a stream's buffer throws.
  const int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  char buf[512];
  const ssize_t got = ::read(fd, buf, sizeof buf);
  ::close(fd);
  if (got <= 0) return true;
  const std::string text(buf, static_cast<size_t>(got));
  const size_t paren = text.rfind(')');
  return paren == std::string::npos || paren + 2 >= text.size() || text[paren + 2] != 'Z';
}

}  // namespace

void remove_abandoned_folders(const std::string &prefix) {
  std::error_code ec;
  const fs::path tmp = fs::temp_directory_path(ec);
  if (ec) return;
  const std::string lead = prefix + "-";
  for (fs::directory_iterator it(tmp, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(lead)) continue;
    // PREFIX-PID-anything
    const size_t digits = name.find_first_not_of("0123456789", lead.size());
    if (digits == lead.size() || digits == std::string::npos || name[digits] != '-' ||
        digits - lead.size() > 9)
      continue;
    const int pid = std::stoi(name.substr(lead.size(), digits - lead.size()));
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
      continue;
    if (pid <= 0 || alive(pid)) continue;
    const int fd = ::open(it->path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      std::error_code ignored;
      fs::remove_all(it->path(), ignored);
    }
    ::close(fd);
  }
}

std::vector<std::string> environment(const std::vector<std::string> &drop,
                                     const std::vector<std::string> &add) {
  // A variable given again in `add` takes the new value.
  std::vector<std::string> names = drop;
  for (const std::string &a : add) names.push_back(a.substr(0, a.find('=')));
  std::vector<std::string> env;
  for (char **e = environ; *e != nullptr; ++e) {
    std::string_view v(*e);
    bool dropped = std::any_of(names.begin(), names.end(), [&](const std::string &name) {
      return v.size() > name.size() && v.starts_with(name) && v[name.size()] == '=';
    });
    if (!dropped) env.emplace_back(v);
  }
  env.insert(env.end(), add.begin(), add.end());
  return env;
}

namespace {

// A pseudo-terminal pair, both ends close-on-exec; the child gets the slave
// by dup2. Output processing off, so bytes arrive as the program wrote them.
void open_terminal(int fds[2]) {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    int saved = errno;
    if (master >= 0) ::close(master);
    throw std::runtime_error(std::string("no pseudo-terminal: ") + std::strerror(saved));
  }
  int slave = ::open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios t{};
  if (slave < 0 || tcgetattr(slave, &t) != 0) {
    ::close(master);
    if (slave >= 0) ::close(slave);
    throw std::runtime_error("cannot open a pseudo-terminal");
  }
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | ISIG | IEXTEN);
  tcsetattr(slave, TCSANOW, &t);
  fds[0] = master;
  fds[1] = slave;
}

void open_channel(Output output, int fds[2]) {
  if (output == Output::terminals) return open_terminal(fds);
  if (pipe2(fds, O_CLOEXEC) != 0)
    throw std::runtime_error(std::string("pipe failed: ") + std::strerror(errno));
}

// What the keeper tells: 'p' the program's pid, 'x' its start (0, or the
// errno of a failed exec), 's' its wait status, 'd' nothing of it is left.
struct Note {
  char kind;
  int value;
};

// From here to the end of the namespace runs in the keeper, a fork of a
// process that may have threads: system calls only, nothing that allocates.

void say(int fd, char kind, int value) {
  Note n{kind, value};
  while (::write(fd, &n, sizeof n) < 0 && errno == EINTR) {
  }
}

// Writes `n` in decimal at `at`; returns the end.
char *put_number(char *at, long n) {
  char digits[24];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0);
  while (count > 0) *at++ = digits[--count];
  return at;
}

// Reads up to `size` - 1 bytes of a file, terminated; false when it cannot.
bool read_small(const char *path, char *buf, size_t size) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ssize_t got = ::read(fd, buf, size - 1);
  ::close(fd);
  if (got < 0) return false;
  buf[got] = '\0';
  return true;
}

// The state letter and parent of a process from /proc; false when it is gone.
bool proc_stat(long pid, char *state, long *ppid) {
  char path[48] = "/proc/";
  *put_number(path + 6, pid) = '\0';
  size_t len = 0;
  while (path[len] != '\0') ++len;
  const char tail[] = "/stat";
  for (size_t i = 0; i < sizeof tail; ++i) path[len + i] = tail[i];
  char buf[512];
  if (!read_small(path, buf, sizeof buf)) return false;
  // "PID (NAME) S PPID ...": the name may hold anything, so the last ')'.
  char *close_paren = nullptr;
  for (char *c = buf; *c != '\0'; ++c)
    if (*c == ')') close_paren = c;
  if (close_paren == nullptr || close_paren[1] != ' ' || close_paren[2] == '\0') return false;
  *state = close_paren[2];
  long n = 0;
  for (char *c = close_paren + 4; *c >= '0' && *c <= '9'; ++c) n = n * 10 + (*c - '0');
  *ppid = n;
  return true;
}

// Calls `each(name)` for every entry of the folder at `path`, by the system
// calls alone, as the rest of the keeper.
template <typename F>
void for_each_entry(const char *path, F each) {
  int dir = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  alignas(8) char entries[4096];
  for (;;) {
    ssize_t got = ::getdents64(dir, entries, sizeof entries);
    if (got <= 0) break;
    for (ssize_t off = 0; off < got;) {
      auto *e = reinterpret_cast<dirent64 *>(entries + off);
      off += e->d_reclen;
      each(static_cast<const char *>(e->d_name));
    }
  }
  ::close(dir);
}

// Calls `each(pid)` for every child of this process: from the kernel's list
// of them, or from a walk of /proc where the kernel keeps none.
template <typename F>
void for_each_child(long self, F each) {
  char path[64] = "/proc/self/task/";
  char *at = put_number(path + 16, self);
  const char tail[] = "/children";
  for (size_t i = 0; i < sizeof tail; ++i) at[i] = tail[i];
  char buf[8192];
  if (read_small(path, buf, sizeof buf)) {
    long n = -1;
    for (char *c = buf;; ++c) {
      if (*c >= '0' && *c <= '9') {
        n = (n < 0 ? 0 : n * 10) + (*c - '0');
        continue;
      }
      if (n > 0) each(n);
      n = -1;
      if (*c == '\0') break;
    }
    return;
  }
  for_each_entry("/proc", [&](const char *name) {
    long pid = 0;
    const char *c = name;
    for (; *c >= '0' && *c <= '9'; ++c) pid = pid * 10 + (*c - '0');
    char state = 0;
    long ppid = 0;
    if (*c == '\0' && pid > 0 && proc_stat(pid, &state, &ppid) && ppid == self) each(pid);
  });
}

// The threads /proc lists for a process: its leader while it waits to be
// reaped, and those of the group not yet gone.
int threads_of(long pid) {
  char path[64] = "/proc/";
  char *at = put_number(path + 6, pid);
  const char tail[] = "/task";
  for (size_t i = 0; i < sizeof tail; ++i) at[i] = tail[i];
  int count = 0;
  for_each_entry(path, [&](const char *name) {
    if (name[0] != '.') ++count;
  });
  return count;
}

void pause_ms(long n) {
  timespec t{0, n * 1000000L};
  while (::nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

// The program's wait status once it has ended (left unreaped, so that its
// pid and group stay its own); -1 while it runs.
int ended_status(pid_t program) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(program), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
      info.si_pid != program)
    return -1;
  if (info.si_code == CLD_EXITED) return (info.si_status & 0xff) << 8;
  return (info.si_status & 0x7f) | (info.si_code == CLD_DUMPED ? 0x80 : 0);
}

// Reaps the children that have ended, the program aside.
void reap_others(long self, pid_t program) {
  for_each_child(self, [&](long pid) {
    char state = 0;
    long ppid = 0;
    if (pid != program && proc_stat(pid, &state, &ppid) && state == 'Z')
      ::waitpid(static_cast<pid_t>(pid), nullptr, WNOHANG);
  });
}

// Kills the program's group and every descendant: each orphan comes to the
// keeper, so a round kills its children until none is left alive. A child
// seen a zombie may have handed its own children over after the list was
// read; those are in the next list. So it ends on a round that finds the same
// children as the one before, all of them zombies in both.
void end_all(long self, pid_t program) {
  ::kill(-program, SIGKILL);
  constexpr int kMost = 256;
  long before[kMost], now[kMost];
  int before_count = -1;  // none: the last round found one alive
  for (int round = 0; round < 5000; ++round) {
    int alive = 0, count = 0;
    for_each_child(self, [&](long pid) {
      if (count < kMost) now[count] = pid;
      ++count;
      char state = 0;
      long ppid = 0;
      if (!proc_stat(pid, &state, &ppid) || state == 'X') return;
      if (state == 'Z') {
        // A group leader ends before its other threads: their children
        // come to the keeper only once the last of them is gone.
        if (threads_of(pid) > 1) ++alive;
        return;
      }
      ::kill(static_cast<pid_t>(pid), SIGKILL);
      ++alive;
    });
    if (alive > 0 || count > kMost) {
      before_count = -1;
      pause_ms(1);
      continue;
    }
    bool same = count == before_count;
    for (int i = 0; same && i < count; ++i) {
      bool found = false;
      for (int j = 0; !found && j < before_count; ++j) found = before[j] == now[i];
      same = found;
    }
    if (same) return;
    for (int i = 0; i < count; ++i) before[i] = now[i];
    before_count = count;
  }
}

struct Start {
  const char *path;
  char *const *argv;
  char *const *envp;
  int in_null;  // /dev/null, for standard input
  int out, err;
  int ctl, notes;
  bool own_user_ns;
};

// Writes `text` to the file `path` of /proc; whether it all went.
bool write_proc(const char *path, const char *text) {
  int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t n = static_cast<ssize_t>(std::strlen(text));
  bool ok = ::write(fd, text, static_cast<size_t>(n)) == n;
  ::close(fd);
  return ok;
}

// Maps the ids of the user namespace `child` has just made: all of them to
// themselves when this process may (root), else its own uid and gid alone.
void map_ids(pid_t child) {
  char path[64], line[64];
  const bool root = ::geteuid() == 0;
  std::snprintf(path, sizeof path, "/proc/%d/uid_map", static_cast<int>(child));
  if (root)
    std::snprintf(line, sizeof line, "0 0 4294967295\n");
  else
    std::snprintf(line, sizeof line, "%u %u 1\n", ::geteuid(), ::geteuid());
  write_proc(path, line);
  if (!root) {
    std::snprintf(path, sizeof path, "/proc/%d/setgroups", static_cast<int>(child));
    write_proc(path, "deny");
  }
  std::snprintf(path, sizeof path, "/proc/%d/gid_map", static_cast<int>(child));
  if (root)
    std::snprintf(line, sizeof line, "0 0 4294967295\n");
  else
    std::snprintf(line, sizeof line, "%u %u 1\n", ::getegid(), ::getegid());
  write_proc(path, line);
}

// Moves `fd` above the standard descriptors.
int above_standard(int fd) {
  if (fd < 0 || fd > 2) return fd;
  return ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
}

[[noreturn]] void keeper(Start s) {
  const long self = ::getpid();
  sigset_t all;
  sigfillset(&all);
  ::sigprocmask(SIG_SETMASK, &all, nullptr);
  // Nothing of the parent's but what the keeper passes on or talks through.
  int keep[] = {above_standard(s.in_null), above_standard(s.out), above_standard(s.err),
                above_standard(s.ctl), above_standard(s.notes)};
  s.in_null = keep[0];
  s.out = keep[1];
  s.err = keep[2];
  s.ctl = keep[3];
  s.notes = keep[4];
  int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  for (int fd = 0; fd < 3; ++fd) ::dup2(null_fd, fd);
  for (int i = 0; i < 5; ++i)
    for (int j = i + 1; j < 5; ++j)
      if (keep[j] < keep[i]) {
        int t = keep[i];
        keep[i] = keep[j];
        keep[j] = t;
      }
  unsigned int from = 3;
  for (int fd : keep) {
    if (fd < 0 || static_cast<unsigned>(fd) < from) continue;
    if (static_cast<unsigned>(fd) > from) ::close_range(from, static_cast<unsigned>(fd) - 1, 0);
    from = static_cast<unsigned>(fd) + 1;
  }
  ::close_range(from, ~0U, 0);

  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  sigset_t child;
  sigemptyset(&child);
  sigaddset(&child, SIGCHLD);
  const int sigfd = ::signalfd(-1, &child, SFD_CLOEXEC);
  int exec_pipe[2] = {-1, -1};
  // With a user namespace: the program says it made it, the keeper maps
  // its ids and lets it go on.
  int made[2] = {-1, -1}, mapped[2] = {-1, -1};
  if (s.own_user_ns && (::pipe2(made, O_CLOEXEC) != 0 || ::pipe2(mapped, O_CLOEXEC) != 0)) {
    say(s.notes, 'p', -1);
    say(s.notes, 'x', errno);
    ::_exit(1);
  }
  if (sigfd < 0 || ::pipe2(exec_pipe, O_CLOEXEC) != 0) {
    say(s.notes, 'p', -1);
    say(s.notes, 'x', errno);
    ::_exit(1);
  }

  const pid_t program = ::fork();
  if (program == 0) {
    ::setpgid(0, 0);
    // Dies with the keeper; a keeper gone already leaves nothing to run for.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != self) ::_exit(127);
    for (int sig = 1; sig < NSIG; ++sig) {
      struct sigaction dfl {};
      dfl.sa_handler = SIG_DFL;
      ::sigaction(sig, &dfl, nullptr);
    }
    if (s.own_user_ns) {
      // Without one where the machine refuses it.
      char c = ::unshare(CLONE_NEWUSER) == 0 ? 'y' : 'n';
      while (::write(made[1], &c, 1) < 0 && errno == EINTR) {
      }
      while (::read(mapped[0], &c, 1) < 0 && errno == EINTR) {
      }
    }
    ::dup2(s.in_null, 0);
    ::dup2(s.out, 1);
    ::dup2(s.err, 2);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(s.path, s.argv, s.envp);
    int err = errno;
    while (::write(exec_pipe[1], &err, sizeof err) < 0 && errno == EINTR) {
    }
    ::_exit(127);
  }
  if (program < 0) {
    say(s.notes, 'p', -1);
    say(s.notes, 'x', errno);
    ::_exit(1);
  }
  ::setpgid(program, program);  // whichever of the two comes first
  if (s.own_user_ns) {
    char c = 0;
    ::close(made[1]);
    ::close(mapped[0]);
    while (::read(made[0], &c, 1) < 0 && errno == EINTR) {
    }
    if (c == 'y') map_ids(program);
    while (::write(mapped[1], &c, 1) < 0 && errno == EINTR) {
    }
    ::close(made[0]);
    ::close(mapped[1]);
  }
  ::close(exec_pipe[1]);
  ::close(s.in_null);
  ::close(s.out);
  if (s.err != s.out) ::close(s.err);
  int err = 0;
  ssize_t got;
  while ((got = ::read(exec_pipe[0], &err, sizeof err)) < 0 && errno == EINTR) {
  }
  ::close(exec_pipe[0]);
  say(s.notes, 'p', program);
  say(s.notes, 'x', got == sizeof err ? err : 0);

  bool told = false;
  for (;;) {
    if (!told) {
      int st = ended_status(program);
      if (st >= 0) {
        say(s.notes, 's', st);
        told = true;
      }
    }
    pollfd fds[2] = {{s.ctl, POLLIN, 0}, {sigfd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if ((fds[1].revents & POLLIN) != 0) {
      signalfd_siginfo info;
      [[maybe_unused]] ssize_t n = ::read(sigfd, &info, sizeof info);
      reap_others(self, program);
    }
    if (fds[0].revents == 0) continue;
    char c = 0;
    ssize_t r = ::read(s.ctl, &c, 1);
    if (r < 0 && errno == EINTR) continue;
    end_all(self, program);
    if (!told) {
      int st = ended_status(program);
      if (st >= 0) say(s.notes, 's', st);
      told = st >= 0;
    }
    // The parent's end, or a request to end all. Nothing of the program's is
    // left for init to reap.
    if (r <= 0) {
      // Until no child is left: one that comes late is killed too.
      for (int round = 0; round < 2000; ++round) {
        pid_t gone = ::waitpid(-1, nullptr, WNOHANG);
        if (gone < 0 && errno == ECHILD) break;
        if (gone > 0) continue;
        for_each_child(self, [](long pid) {
          char state = 0;
          long ppid = 0;
          if (proc_stat(pid, &state, &ppid) && state != 'Z' && state != 'X')
            ::kill(static_cast<pid_t>(pid), SIGKILL);
        });
        pause_ms(1);
      }
      ::_exit(0);
    }
    say(s.notes, 'd', 0);
  }
}

// The program file as execvp would find it on this process's PATH.
std::string find_program(const std::string &name) {
  if (name.find('/') != std::string::npos) return name;
  const char *path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/bin:/usr/bin";
  size_t at = 0;
  for (;;) {
    size_t colon = dirs.find(':', at);
    std::string dir = dirs.substr(at, colon == std::string::npos ? std::string::npos : colon - at);
    std::string file = (dir.empty() ? std::string(".") : dir) + "/" + name;
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(file.c_str(), X_OK) == 0)
      return file;
    if (colon == std::string::npos) break;
    at = colon + 1;
  }
  return name;
}

void close_all(std::initializer_list<int> fds) {
  for (int fd : fds)
    if (fd >= 0) ::close(fd);
}

}  // namespace

Process::Process(const std::vector<std::string> &argv_in, const std::vector<std::string> &env_in,
                 bool merge_err, Output output, bool own_user_ns) {
  std::vector<std::string> args = argv_in;
  std::vector<std::string> envs = env_in;
  if (args.empty()) throw std::invalid_argument("Process: no program");
  const std::string path = find_program(args[0]);
  int out[2], err[2] = {-1, -1}, ctl[2] = {-1, -1}, notes[2] = {-1, -1};
  open_channel(output, out);
  try {
    if (!merge_err) open_channel(output, err);
    // A socket to the keeper, so that a request to a keeper gone fails
    // without SIGPIPE.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ctl) != 0 ||
        pipe2(notes, O_CLOEXEC) != 0)
      throw std::runtime_error(std::string("pipe failed: ") + std::strerror(errno));
  } catch (...) {
    close_all({out[0], out[1], err[0], err[1], ctl[0], ctl[1], notes[0], notes[1]});
    throw;
  }
  const int in_null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);

  std::vector<char *> argv, envp;
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto &e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  Start start{path.c_str(), argv.data(), envp.data(), in_null, out[1], merge_err ? out[1] : err[1],
              ctl[0],       notes[1],    own_user_ns};
  const pid_t k = ::fork();
  if (k == 0) keeper(start);
  const int fork_error = errno;
  close_all({in_null, out[1], err[1], ctl[0], notes[1]});
  out_fd_ = out[0];
  err_fd_ = err[0];
  ctl_fd_ = ctl[1];
  note_fd_ = notes[0];
  if (k < 0) {
    close_all({out_fd_, err_fd_, ctl_fd_, note_fd_});
    throw SpawnError(fork_error, "cannot start " + args[0] + ": " + std::strerror(fork_error));
  }
  keeper_ = k;
  // The keeper's first two notes: the program's pid and how its exec went.
  int exec_error = EIO;
  for (int got = 0; got < 2;) {
    Note n{};
    ssize_t r = ::read(note_fd_, &n, sizeof n);
    if (r < 0 && errno == EINTR) continue;
    if (r != sizeof n) break;
    ++got;
    if (n.kind == 'p') pid_ = n.value;
    if (n.kind == 'x') exec_error = n.value;
  }
  // Read without blocking: a read may also come from drain.
  for (int fd : {out_fd_, err_fd_, note_fd_})
    if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  if (exec_error != 0 || pid_ <= 0) {
    ::close(ctl_fd_);
    ctl_fd_ = -1;
    while (::waitpid(keeper_, nullptr, 0) < 0 && errno == EINTR) {
    }
    close_all({out_fd_, err_fd_, note_fd_});
    out_fd_ = err_fd_ = note_fd_ = -1;
    throw SpawnError(exec_error, "cannot start " + args[0] + ": " + std::strerror(exec_error));
  }
}

Process::~Process() {
  // The keeper ends the program and all it left, then itself.
  if (ctl_fd_ >= 0) ::close(ctl_fd_);
  if (keeper_ > 0)
    while (::waitpid(keeper_, nullptr, 0) < 0 && errno == EINTR) {
    }
  close_all({out_fd_, err_fd_, note_fd_});
}

void Process::take_notes(int timeout_ms) {
  if (note_fd_ < 0) return;
  pollfd p{note_fd_, POLLIN, 0};
  if (timeout_ms != 0 && ::poll(&p, 1, timeout_ms) <= 0) return;
  for (;;) {
    Note n{};
    ssize_t r = ::read(note_fd_, &n, sizeof n);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && errno == EAGAIN) return;
    if (r != sizeof n) {
      // The keeper is gone, and the program with it.
      ::close(note_fd_);
      note_fd_ = -1;
      if (!ended_) {
        ended_ = true;
        wstatus_ = SIGKILL;
      }
      ++ends_;
      return;
    }
    if (n.kind == 's') {
      ended_ = true;
      wstatus_ = n.value;
    } else if (n.kind == 'd') {
      ++ends_;
    }
  }
}

void Process::end_descendants() {
  if (ctl_fd_ < 0 || note_fd_ < 0) return;
  const int before = ends_;
  if (::send(ctl_fd_, "k", 1, MSG_NOSIGNAL) != 1) return;
  while (ends_ == before && note_fd_ >= 0) take_notes(-1);
}

void Process::pump(ms timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    pollfd fds[3];
    std::string *into[2];
    int *owner[2];
    nfds_t n = 0;
    if (out_fd_ >= 0) {
      fds[n] = {out_fd_, POLLIN, 0};
      into[n] = &out_;
      owner[n++] = &out_fd_;
    }
    if (err_fd_ >= 0) {
      fds[n] = {err_fd_, POLLIN, 0};
      into[n] = &err_;
      owner[n++] = &err_fd_;
    }
    const nfds_t outputs = n;
    // The program's end also ends the wait.
    if (!ended_ && note_fd_ >= 0) fds[n++] = {note_fd_, POLLIN, 0};
    if (n == 0) return;  // both at end of file: nothing more will come
    auto left = std::chrono::duration_cast<ms>(deadline - std::chrono::steady_clock::now());
    int ready = ::poll(fds, n, static_cast<int>(std::max<ms::rep>(0, left.count())));
    if (ready <= 0) return;
    if (n > outputs && fds[outputs].revents != 0) {
      take_notes(0);
      return;
    }
    bool got = false;
    for (nfds_t i = 0; i < outputs; ++i) {
      if (fds[i].revents == 0) continue;
      char buf[4096];
      ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
      if (r > 0) {
        into[i]->append(buf, static_cast<size_t>(r));
        if (hook_) hook_(into[i] == &err_, std::string_view(buf, static_cast<size_t>(r)));
        got = true;
      } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        // A terminal's master reads EIO once the program side is closed.
        ::close(*owner[i]);
        *owner[i] = -1;
      }
    }
    if (got) return;
  }
}

void Process::wait_readable(ms timeout) {
  pollfd fds[3];
  nfds_t n = 0;
  for (int fd : {out_fd_, err_fd_})
    if (fd >= 0) fds[n++] = {fd, POLLIN, 0};
  if (!ended_ && note_fd_ >= 0) fds[n++] = {note_fd_, POLLIN, 0};
  if (n == 0) {
    std::this_thread::sleep_for(timeout);
    return;
  }
  ::poll(fds, n, static_cast<int>(timeout.count()));
}

bool Process::drain() {
  bool got = false;
  for (int *fd : {&out_fd_, &err_fd_}) {
    std::string &into = fd == &out_fd_ ? out_ : err_;
    // A terminal's master hands over what the program wrote before, even
    // when it is still on its way through the terminal's buffers.
    while (*fd >= 0) {
      char buf[4096];
      ssize_t r = ::read(*fd, buf, sizeof buf);
      if (r > 0) {
        into.append(buf, static_cast<size_t>(r));
        if (hook_) hook_(fd == &err_fd_, std::string_view(buf, static_cast<size_t>(r)));
        got = true;
        continue;
      }
      if (r < 0 && (errno == EAGAIN || errno == EINTR)) break;
      ::close(*fd);
      *fd = -1;
    }
  }
  return got;
}

bool Process::reap(bool block) {
  while (!ended_ && note_fd_ >= 0) {
    take_notes(block ? -1 : 0);
    if (!block) break;
  }
  return ended_;
}

std::string Process::out() {
  pump(0ms);
  return out_;
}

std::string Process::err() {
  pump(0ms);
  return err_;
}

bool Process::wait_line(const std::string &line, int count, ms timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Only whole lines count; the last one may still be on its way.
    auto all = lines(out_.substr(0, out_.rfind('\n') + 1));
    if (std::count(all.begin(), all.end(), line) >= count) return true;
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    pump(std::min<ms>(std::chrono::duration_cast<ms>(deadline - now), 50ms));
  }
}

bool Process::wait_lines(size_t count, ms timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (static_cast<size_t>(std::count(out_.begin(), out_.end(), '\n')) >= count) return true;
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    pump(std::min<ms>(std::chrono::duration_cast<ms>(deadline - now), 50ms));
  }
}

bool Process::running() { return !reap(false); }

int Process::end_status() const {
  if (WIFSIGNALED(wstatus_)) return 128 + WTERMSIG(wstatus_);
  return WEXITSTATUS(wstatus_);
}

bool Process::signaled() const { return WIFSIGNALED(wstatus_); }
int Process::exit_code() const { return WEXITSTATUS(wstatus_); }
int Process::term_signal() const { return WTERMSIG(wstatus_); }

bool Process::kill_with(int sig) {
  if (reap(false)) {
    errno = ESRCH;
    return false;
  }
  return ::kill(pid_, sig) == 0;
}

Result Process::collect(bool timed_out) {
  // All the program wrote is there to read once it has ended; what its
  // descendants keep writing is not waited for.
  drain();
  Result r;
  r.timed_out = timed_out;
  r.out = out_;
  r.err = err_;
  if (WIFEXITED(wstatus_)) r.status = WEXITSTATUS(wstatus_);
  if (WIFSIGNALED(wstatus_)) r.signal = WTERMSIG(wstatus_);
  return r;
}

Result Process::wait(ms timeout) {
  bool timed_out = false;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!reap(false)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      timed_out = true;
      end_descendants();
      reap(true);
      break;
    }
    pump(20ms);
  }
  return collect(timed_out);
}

Result Process::end_group(ms grace, const std::function<void()> &between) {
  ::kill(-pid_, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + grace;
  while (!reap(false) && std::chrono::steady_clock::now() < deadline) {
    pump(20ms);
    if (between) between();
  }
  // Whatever is left, the program itself or what it forked, wherever it went.
  end_descendants();
  reap(true);
  return collect(false);
}

Result Process::kill() {
  end_descendants();
  return wait();
}

Result capture(const std::vector<std::string> &argv, const std::vector<std::string> &env,
               ms timeout) {
  Process p(argv, environment({}, env));
  return p.wait(timeout);
}

std::string read_text(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) {
      out.push_back(text.substr(start));  // an unfinished last line
      break;
    }
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

}  // namespace devsim
