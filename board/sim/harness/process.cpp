#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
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
#include <sstream>
#include <stdexcept>
#include <thread>

extern char **environ;

namespace devsim {

namespace fs = std::filesystem;

TempFolder::TempFolder(const std::string &prefix) {
  std::string tmpl = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (mkdtemp(tmpl.data()) == nullptr)
    throw std::runtime_error("cannot make a temporary folder: " +
                             std::string(std::strerror(errno)));
  path_ = tmpl;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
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

}  // namespace

Process::Process(const std::vector<std::string> &argv_in, const std::vector<std::string> &env_in,
                 bool merge_err, Output output) {
  std::vector<std::string> args = argv_in;
  std::vector<std::string> envs = env_in;
  int out[2], err[2] = {-1, -1};
  open_channel(output, out);
  if (!merge_err) {
    try {
      open_channel(output, err);
    } catch (...) {
      ::close(out[0]);
      ::close(out[1]);
      throw;
    }
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, merge_err ? out[1] : err[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  // A group of its own, so that what it forks ends with it.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::vector<char *> argv, envp;
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto &e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  int rc = posix_spawnp(&pid_, argv[0], &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(out[1]);
  if (err[1] >= 0) ::close(err[1]);
  out_fd_ = out[0];
  err_fd_ = err[0];
  // Read without blocking: a read may also come from drain.
  for (int fd : {out_fd_, err_fd_})
    if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  if (rc != 0) {
    ::close(out_fd_);
    if (err_fd_ >= 0) ::close(err_fd_);
    out_fd_ = err_fd_ = -1;
    throw SpawnError(rc, "cannot start " + args[0] + ": " + std::strerror(rc));
  }
}

Process::~Process() {
  // The whole group: what the program forked goes with it.
  ::kill(-pid_, SIGKILL);
  if (!ended_) reap(true);
  if (out_fd_ >= 0) ::close(out_fd_);
  if (err_fd_ >= 0) ::close(err_fd_);
}

void Process::pump(ms timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    pollfd fds[2];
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
    if (n == 0) return;  // both at end of file: nothing more will come
    auto left = std::chrono::duration_cast<ms>(deadline - std::chrono::steady_clock::now());
    int ready = ::poll(fds, n, static_cast<int>(std::max<ms::rep>(0, left.count())));
    if (ready <= 0) return;
    bool got = false;
    for (nfds_t i = 0; i < n; ++i) {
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
  pollfd fds[2];
  nfds_t n = 0;
  for (int fd : {out_fd_, err_fd_})
    if (fd >= 0) fds[n++] = {fd, POLLIN, 0};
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
  if (ended_) return true;
  int st = 0;
  pid_t r = ::waitpid(pid_, &st, block ? 0 : WNOHANG);
  if (r == pid_) {
    ended_ = true;
    wstatus_ = st;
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
  // Drain what is left; the pipes end with the process.
  auto drain_end = std::chrono::steady_clock::now() + 2000ms;
  while ((out_fd_ >= 0 || err_fd_ >= 0) && std::chrono::steady_clock::now() < drain_end)
    pump(100ms);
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
      ::kill(-pid_, SIGKILL);
      reap(true);
      break;
    }
    pump(20ms);
  }
  return collect(timed_out);
}

Result Process::end_group(ms grace) {
  ::kill(-pid_, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + grace;
  while (!reap(false) && std::chrono::steady_clock::now() < deadline) pump(20ms);
  // Whatever is left of the group, the program itself or what it forked.
  ::kill(-pid_, SIGKILL);
  reap(true);
  return collect(false);
}

Result Process::kill() {
  ::kill(-pid_, SIGKILL);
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
