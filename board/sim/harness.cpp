/*
 * Plays the board's drivers over Unix sockets and runs board programs against them. One server
 * thread per Sim accepts opens and requests, while calls from the test change the same driver
 * table, request log and pending map under one mutex. What the thread sees is announced through a
 * condition variable, on which the timed waits sleep; a call that changes which descriptors matter
 * writes to a pipe to get the thread out of poll. A Program is spawned with the preload library
 * and the Sim's folder in its environment, and its output is gathered while calls on it pump its
 * pipes.
 */
#include "harness.h"
#include "sim.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace devsim {

namespace fs = std::filesystem;

namespace {

// Given in full because posix_spawn, unlike posix_spawnp, does not search PATH.
constexpr const char *qemu_path = "/usr/bin/qemu-arm";
constexpr const char *arm_sysroot = "/usr/arm-linux-gnueabihf";
// Where test-only board programs land, beside the delivered ones in bin/.
constexpr const char *program_dirs[] = {"bin", "testbin"};

std::string build_dir(Mode mode) { return mode == Mode::native ? DEVSIM_NATIVE_DIR : DEVSIM_ARM_DIR; }

std::string preload_lib(Mode mode) {
  return mode == Mode::native ? std::string(DEVSIM_NATIVE_LIB) : build_dir(mode) + "/sim/libdevsim.so";
}

// Returns a listening descriptor owned by the caller. SOCK_SEQPACKET keeps message bounds, so one
// send arrives as one recv and a struct can be checked by its size alone.
int listen_at(const std::string &path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The test is >= to leave room for the terminating zero: with the 108 bytes Linux gives
  // sun_path, 107 characters are the most that fit.
  if (path.size() >= sizeof addr.sun_path) throw std::runtime_error("socket path too long: " + path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int s = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (s < 0 || bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(s, 64) != 0)
    throw std::runtime_error("cannot listen at " + path + ": " + std::strerror(errno));
  return s;
}

} // namespace

// Also names the test instances through ModeName, and googletest accepts just letters, digits and
// underscores there.
const char *mode_name(Mode mode) { return mode == Mode::native ? "native" : "qemu"; }

// ---- Sim ----

Sim::Sim() {
  // mkdtemp writes the chosen name over the six X in place, so it needs a string of our own.
  std::string tmpl = (fs::temp_directory_path() / "devsim-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
  control_ = listen_at(dir_ + "/" + SIM_CONTROL_ENTRY);
  if (pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // Started last, as the thread polls control_ and wake_ from its first round.
  server_ = std::thread([this] { serve(); });
}

Sim::~Sim() {
  {
    std::lock_guard lock(m_);
    stop_ = true;
  }
  // The thread sleeps in poll without a timeout, so the flag alone would go unnoticed and the join
  // would hang.
  wake();
  server_.join();
  // With the thread joined, the tables are walked without the lock. An entry may have no listener,
  // since driver() makes one at the first mention of a name.
  for (auto &[name, d] : drivers_) {
    for (int c : d.conns) ::close(c);
    if (d.listener < 0) continue;
    ::close(d.listener);
  }
  for (auto &[id, p] : pending_) ::close(p.fd);
  ::close(control_);
  ::close(wake_[0]);
  ::close(wake_[1]);
  // The error_code form reports a failed removal instead of throwing out of a destructor.
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

// The byte's value does not matter; it makes the pipe readable, so serve starts a new round with a
// new poll list.
void Sim::wake() {
  char c = 0;
  [[maybe_unused]] ssize_t n = ::write(wake_[1], &c, 1);
}

// Must be called with m_ held. A missing entry is created, so answers, holds and read modes can be
// set before add_driver. The reference outlives later insertions, as std::map does not move its
// nodes.
Sim::Driver &Sim::driver(const std::string &name) { return drivers_[name]; }

void Sim::add_driver(const std::string &name) {
  int s = listen_at(dir_ + "/" + name);
  {
    std::lock_guard lock(m_);
    driver(name).listener = s;
  }
  // The poll under way was given its list before this listener existed.
  wake();
}

// Runs `done` with m_ held, so it may read and change the tables but must not call a method that
// locks. False means that it still did not hold when the time was up.
bool Sim::wait_until(ms timeout, const std::function<bool()> &done) {
  std::unique_lock lock(m_);
  return cv_.wait_for(lock, timeout, done);
}

// Counts opens since the start, and closing does not lower the number: two opens satisfy a count
// of 2 even if both are closed by now.
bool Sim::wait_opened(const std::string &name, int count, ms timeout) {
  return wait_until(timeout, [&] { return driver(name).opened >= count; });
}

std::vector<int> Sim::open_flags(const std::string &name) {
  std::lock_guard lock(m_);
  return driver(name).open_flags;
}

bool Sim::wait_closed(const std::string &name, int count, ms timeout) {
  return wait_until(timeout, [&] { return driver(name).closed >= count; });
}

bool Sim::wait_reads(const std::string &name, int count, ms timeout) {
  return wait_until(timeout, [&] { return driver(name).reads >= count; });
}

void Sim::send_bytes(const std::string &name, std::string_view bytes) {
  std::lock_guard lock(m_);
  if (driver(name).conns.empty()) ADD_FAILURE() << "no program has " << name << " open";
  // MSG_DONTWAIT turns a full socket buffer into a test failure; a blocking send would keep the
  // lock and stall the server thread.
  for (int c : driver(name).conns)
    if (::send(c, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0)
      ADD_FAILURE() << "sending to " << name << " failed: " << std::strerror(errno);
}

// Sent as four bytes in the host's order: on a little-endian host 1 goes out as 01 00 00 00.
void Sim::send_word(const std::string &name, int32_t word) {
  send_bytes(name, std::string_view(reinterpret_cast<const char *>(&word), sizeof word));
}

void Sim::set_read_mode(const std::string &name, ReadMode mode, int err) {
  std::lock_guard lock(m_);
  driver(name).read_mode = mode;
  driver(name).read_err = err;
}

void Sim::set_answer(const std::string &name, uint32_t request, Answer answer) {
  std::lock_guard lock(m_);
  driver(name).answers[request] = answer;
  // handle_call looks at a hold before it looks for an answer, so a hold left here would hide the
  // new answer. Requests already held stay so until release.
  driver(name).held[request].reset();
}

void Sim::hold(const std::string &name, uint32_t request, Hold how) {
  std::lock_guard lock(m_);
  driver(name).held[request] = how;
}

// Searches the whole log, so a request made before this call is found too. Two equal requests take
// two calls, each giving the oldest one not yet taken. The result is a copy, whose answered and
// abandoned flags do not follow the log.
std::optional<Request> Sim::wait_request(const std::string &name, uint32_t request, ms timeout) {
  std::optional<Request> found;
  wait_until(timeout, [&] {
    for (size_t i = 0; i < log_.size(); ++i) {
      if (!taken_[i] && log_[i].node == name && log_[i].request == request) {
        // Marking inside the predicate is sound because the wait ends the first time it yields
        // true.
        taken_[i] = true;
        found = log_[i];
        return true;
      }
    }
    return false;
  });
  return found;
}

void Sim::release(const Request &request, Answer answer) {
  std::lock_guard lock(m_);
  auto it = pending_.find(request.id);
  // An id is missing here when the request was not held, was already released, or its caller has
  // given up.
  if (it == pending_.end()) {
    ADD_FAILURE() << "request " << request.id << " is not held";
    return;
  }
  // Without a word in the answer the caller gets back the value it sent: a request carrying 5,
  // released with {}, is answered with result 0, errno 0 and word 5.
  sim_reply r{answer.result, answer.err, answer.word.value_or(it->second.value)};
  reply(it->second.fd, r);
  ::close(it->second.fd);
  pending_.erase(it);
  log_[request.id].answered = true;
  cv_.notify_all();
  // The thread may still be polling the descriptor just closed; it has to build its list without
  // it.
  wake();
}

bool Sim::wait_abandoned(const Request &request, ms timeout) {
  return wait_until(timeout, [&] { return log_[request.id].abandoned; });
}

std::vector<Request> Sim::requests() const {
  std::lock_guard lock(m_);
  return log_;
}

// MSG_NOSIGNAL matters when the caller is already gone: the send then fails quietly instead of
// raising SIGPIPE in the test process.
void Sim::reply(int conn, const sim_reply &r) {
  [[maybe_unused]] ssize_t n = ::send(conn, &r, sizeof r, MSG_NOSIGNAL);
}

// Called with the lock held, for a control connection just accepted.
void Sim::handle_call(int conn) {
  sim_call call{};
  pollfd p{conn, POLLIN, 0};
  // The lock is held meanwhile, so a silent peer gets one second at most. A message of any other
  // size than sim_call is dropped without a reply.
  if (::poll(&p, 1, 1000) != 1 || ::recv(conn, &call, sizeof call, 0) != sizeof call) {
    ::close(conn);
    return;
  }
  // Ends the name even if the sender filled the whole array.
  call.node[sizeof call.node - 1] = '\0';
  Driver &d = driver(call.node);
  // Answers with how a read should behave now. It is counted for wait_reads but not logged, so it
  // does not appear in requests().
  if (call.kind == SIM_CALL_READ_MODE) {
    ++d.reads;
    reply(conn, sim_reply{static_cast<int32_t>(d.read_mode), d.read_err, 0});
    ::close(conn);
    return;
  }
  Request req;
  // The id is the index the entry gets at the push_back below; release, wait_abandoned and serve
  // index log_ with it. Nothing may be added to the log in between.
  req.id = log_.size();
  req.node = call.node;
  req.request = call.request;
  req.arg_kind = static_cast<int>(call.arg_kind);
  req.value = call.value;
  req.pid = call.pid;
  if (std::optional<Hold> how = d.held[call.request]) {
    // An interruptible hold is announced to the caller at once by a one-byte note; an
    // uninterruptible one sends nothing until it is released.
    if (*how == Hold::interruptible) {
      char note = SIM_HELD_NOTE;
      [[maybe_unused]] ssize_t n = ::send(conn, &note, sizeof note, MSG_NOSIGNAL);
    }
    // The connection stays open and now belongs to pending_. It is closed by release, by serve
    // when the caller goes away, or by the destructor.
    pending_[req.id] = Pending{conn, call.arg_kind, call.value};
  } else {
    Answer a;
    // An answer set by the test comes first, even for an argument of unknown kind. Without one, an
    // unknown kind fails with ENOTTY and any other request succeeds with 0.
    if (auto it = d.answers.find(call.request); it != d.answers.end()) {
      a = it->second;
    } else if (call.arg_kind == SIM_ARG_UNKNOWN) {
      a = Answer{-1, ENOTTY, std::nullopt};
    }
    reply(conn, sim_reply{a.result, a.err, a.word.value_or(call.value)});
    ::close(conn);
    req.answered = true;
  }
  log_.push_back(req);
  // Grows in step with log_, as wait_request uses one index for both.
  taken_.push_back(false);
}

// Each round lists the descriptors under the lock, sleeps without it, and handles events under it
// again. fds[i] and what[i] describe the same descriptor. A Watch keeps a name or id, not a
// pointer, because the tables may change during the sleep.
void Sim::serve() {
  enum class Kind { wake, control, listener, conn, pending };
  struct Watch {
    Kind kind;
    std::string name;
    uint64_t id;
  };
  for (;;) {
    std::vector<pollfd> fds;
    std::vector<Watch> what;
    {
      std::lock_guard lock(m_);
      if (stop_) return;
      fds.push_back({wake_[0], POLLIN, 0});
      what.push_back({Kind::wake, {}, 0});
      fds.push_back({control_, POLLIN, 0});
      what.push_back({Kind::control, {}, 0});
      for (auto &[name, d] : drivers_) {
        if (d.listener >= 0) {
          fds.push_back({d.listener, POLLIN, 0});
          what.push_back({Kind::listener, name, 0});
        }
        for (int c : d.conns) {
          fds.push_back({c, POLLIN, 0});
          what.push_back({Kind::conn, name, 0});
        }
      }
      for (auto &[id, p] : pending_) {
        fds.push_back({p.fd, POLLIN, 0});
        what.push_back({Kind::pending, {}, id});
      }
    }
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    std::lock_guard lock(m_);
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      const Watch &w = what[i];
      switch (w.kind) {
      case Kind::wake: {
        char buf[64];
        // Takes up to 64 wakes at once; bytes left over just cause another round.
        [[maybe_unused]] ssize_t n = ::read(wake_[0], buf, sizeof buf);
        break;
      }
      case Kind::control: {
        int c = ::accept4(control_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) handle_call(c);
        break;
      }
      case Kind::listener: {
        int c = ::accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
        // The device sends the flags of the open first.
        int32_t flags = 0;
        pollfd p{c, POLLIN, 0};
        if (c >= 0 && (::poll(&p, 1, 1000) != 1 || ::recv(c, &flags, sizeof flags, 0) != sizeof flags)) {
          ::close(c);
          c = -1;
        }
        if (c >= 0) {
          // Recorded before the greeting goes out, so once the program's open returns, send_bytes
          // finds the connection.
          Driver &d = driver(w.name);
          d.conns.push_back(c);
          d.open_flags.push_back(flags);
          ++d.opened;
          // Lets the open return; the device reads this message itself.
          char hello = 0;
          [[maybe_unused]] ssize_t n = ::send(c, &hello, sizeof hello, MSG_NOSIGNAL);
        }
        break;
      }
      case Kind::conn: {
        // Programs never write to these drivers; a read here sees the close.
        char buf[256];
        ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, MSG_DONTWAIT);
        // Zero is the peer's close. EAGAIN and EINTR leave the connection for a later round, and
        // data that did arrive is dropped.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
          Driver &d = driver(w.name);
          // The find succeeds, since connections leave the list nowhere but here, on this one
          // thread.
          d.conns.erase(std::find(d.conns.begin(), d.conns.end(), fds[i].fd));
          ::close(fds[i].fd);
          ++d.closed;
        }
        break;
      }
      case Kind::pending: {
        auto it = pending_.find(w.id);
        // The entry may be gone, as release can erase it between the return of poll and the taking
        // of the lock. Any event on one still held is taken to mean that its caller stopped
        // waiting.
        if (it != pending_.end()) {
          ::close(it->second.fd);
          pending_.erase(it);
          log_[w.id].abandoned = true;
        }
        break;
      }
      }
    }
    // Sent after each round, whether or not anything changed; the waiters test their own condition
    // again.
    cv_.notify_all();
  }
}

// ---- programs ----

std::string mode_unavailable(Mode mode) {
  if (mode == Mode::native) return {};
  if (::access(qemu_path, X_OK) != 0) return std::string(qemu_path) + " is missing (install qemu-user)";
  if (!fs::exists(preload_lib(mode)))
    return "the ARM build is missing in " + build_dir(mode) +
           ": build the arm preset first (cmake --preset arm && cmake --build --preset arm)";
  return {};
}

std::string program_path(Mode mode, const std::string &name) {
  // The order counts: a name present in both folders resolves to the one in bin.
  for (const char *sub : program_dirs) {
    fs::path p = fs::path(build_dir(mode)) / sub / name;
    if (fs::exists(p)) return p.string();
  }
  throw std::runtime_error(std::string(mode_name(mode)) + " build of " + name + " not found under " +
                           build_dir(mode) +
                           (mode == Mode::qemu ? ": build the arm preset first" : ""));
}

Program::Program(Mode mode, const std::string &name, const Sim &sim,
                 const std::vector<std::string> &extra_args, const std::vector<std::string> &env)
    : mode_(mode) {
  if (std::string why = mode_unavailable(mode); !why.empty()) throw std::runtime_error(why);
  std::string path = program_path(mode, name);

  std::vector<std::string> args;
  std::vector<std::string> envs;
  // Drops the variables that are set anew below. An inherited LD_PRELOAD would otherwise also act
  // on the host's qemu process.
  for (char **e = environ; *e != nullptr; ++e) {
    std::string_view v(*e);
    if (v.starts_with("LD_PRELOAD=") || v.starts_with(SIM_DIR_ENV "=") ||
        v.starts_with("ASAN_OPTIONS="))
      continue;
    envs.emplace_back(v);
  }
  std::vector<std::string> sim_env = {"LD_PRELOAD=" + preload_lib(mode),
                                      std::string(SIM_DIR_ENV "=") + sim.dir()};
  sim_env.insert(sim_env.end(), env.begin(), env.end());
  if (mode == Mode::native) {
    args = {path};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    envs.insert(envs.end(), sim_env.begin(), sim_env.end());
    // Sanitized builds: the preload library comes before the sanitizer runtime.
    const char *asan = std::getenv("ASAN_OPTIONS");
    // Outer options are kept behind our own: detect_leaks=0 becomes
    // verify_asan_link_order=0:detect_leaks=0.
    envs.push_back(std::string("ASAN_OPTIONS=verify_asan_link_order=0") +
                   (asan != nullptr && *asan != '\0' ? std::string(":") + asan : ""));
  } else {
    args = {qemu_path, "-L", arm_sysroot};
    // The ARM library cannot be loaded into qemu itself, so these variables go to the guest alone,
    // through -E. The options must stand before the program's path, as what follows it belongs to
    // the guest.
    for (const std::string &e : sim_env) {
      args.push_back("-E");
      args.push_back(e);
    }
    args.push_back(path);
    args.insert(args.end(), extra_args.begin(), extra_args.end());
  }

  int out[2], err[2];
  // Close-on-exec keeps these ends out of other programs started meanwhile, which could otherwise
  // hold a pipe open past this one's end. The copies dup2 makes as 1 and 2 lose the flag and
  // survive the exec.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  // An exec passes on blocked and ignored signals, so both are reset, whatever the test process
  // has set. Without these flags the two sets above would have no effect.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char *> argv, envp;
  // The pointers lead into args and envs, which must not change until the spawn is done.
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto &e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  int rc = posix_spawn(&pid_, argv[0], &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(out[1]);
  ::close(err[1]);
  // With the parent's write ends closed, a read reports end of file once the program's side is
  // closed.
  out_fd_ = out[0];
  err_fd_ = err[0];
  // No destructor runs after a constructor throws, so the read ends are closed here.
  if (rc != 0) {
    ::close(out_fd_);
    ::close(err_fd_);
    throw std::runtime_error("cannot start " + path + ": " + std::strerror(rc));
  }
}

Program::~Program() {
  // After reaping, the pid may belong to another process, so the signal goes out just while ours
  // is unreaped. The blocking reap leaves no zombie.
  if (!ended_) {
    ::kill(pid_, SIGKILL);
    reap(true);
  }
  if (out_fd_ >= 0) ::close(out_fd_);
  if (err_fd_ >= 0) ::close(err_fd_);
}

// Returns after the first data, at the timeout, or once both pipes have ended. A round reads up to
// 4096 bytes from each ready pipe; callers that need more call again.
void Program::pump(ms timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    pollfd fds[2];
    std::string *into[2];
    // Points at the member that holds the descriptor, so that closing it below also sets the
    // member to -1 and later rounds leave it out.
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
    if (n == 0) return; // both at end of file: nothing more will come
    auto left = std::chrono::duration_cast<ms>(deadline - std::chrono::steady_clock::now());
    // Clamped because poll takes a negative timeout as no limit: 3 ms past the deadline would
    // otherwise wait forever.
    int ready = ::poll(fds, n, static_cast<int>(std::max<ms::rep>(0, left.count())));
    if (ready <= 0) return;
    bool got = false;
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      char buf[4096];
      ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
      if (r > 0) {
        into[i]->append(buf, static_cast<size_t>(r));
        got = true;
      } else if (r == 0 || errno != EINTR) {
        ::close(*owner[i]);
        *owner[i] = -1;
      }
    }
    if (got) return;
  }
}

// waitpid yields a child's status once, so it is kept in wstatus_ and later calls return at once.
// Without `block` a program still running gives false.
bool Program::reap(bool block) {
  if (ended_) return true;
  int st = 0;
  pid_t r = ::waitpid(pid_, &st, block ? 0 : WNOHANG);
  if (r == pid_) {
    ended_ = true;
    wstatus_ = st;
  }
  return ended_;
}

std::string Program::out() {
  pump(0ms);
  return out_;
}

std::string Program::err() {
  pump(0ms);
  return err_;
}

bool Program::wait_line(const std::string &line, int count, ms timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Only whole lines count; the last one may still be on its way.
    auto all = lines(out_.substr(0, out_.rfind('\n') + 1));
    // Counts over all output so far, not just what is new: "a\nb\na" holds one whole line "a", and
    // the second counts once its newline arrives.
    if (std::count(all.begin(), all.end(), line) >= count) return true;
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    pump(std::min<ms>(std::chrono::duration_cast<ms>(deadline - now), 50ms));
  }
}

bool Program::wait_lines(size_t count, ms timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Counts newlines, so an unfinished last line is left out, though lines() would list it.
    if (static_cast<size_t>(std::count(out_.begin(), out_.end(), '\n')) >= count) return true;
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    pump(std::min<ms>(std::chrono::duration_cast<ms>(deadline - now), 50ms));
  }
}

bool Program::running() { return !reap(false); }

bool Program::wait_blocked_in_read(ms timeout) {
  // The kernel shows the call a sleeping thread is in; under qemu the guest's
  // read is the host's.
  const std::string path = "/proc/" + std::to_string(pid_) + "/syscall";
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::ifstream f(path);
    if (!f) return false;
    long nr = -1;
    // The file starts with the call's number while the thread sleeps in one. For a running thread
    // it holds a word instead, the extraction fails and the loop tries again.
    if (f >> nr && nr == SYS_read) return true;
    if (!running() || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
}

// Under qemu a guest signal 34 is sent as host 36, while SIGTERM and the other ordinary signals go
// unchanged.
void Program::signal(int sig) {
  // qemu keeps the two lowest host real-time signals for itself, so the
  // guest's real-time numbers are the host's less two.
  if (mode_ == Mode::qemu && sig >= 32) sig += 2;
  ::kill(pid_, sig);
}

// May be called again after the end: it then returns the same status and output. A timeout shows
// as timed_out, normally with signal SIGKILL and status -1.
Result Program::wait(ms timeout) {
  Result r;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!reap(false)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      r.timed_out = true;
      ::kill(pid_, SIGKILL);
      reap(true);
      break;
    }
    // Reading goes on during the wait, as a program that fills a pipe would block in its write and
    // not end.
    pump(20ms);
  }
  // Drain what is left; the pipes end with the process.
  auto drain_end = std::chrono::steady_clock::now() + 2000ms;
  // Bounded because a child of the program may have inherited the write ends and keep them open.
  while ((out_fd_ >= 0 || err_fd_ >= 0) && std::chrono::steady_clock::now() < drain_end)
    pump(100ms);
  r.out = out_;
  r.err = err_;
  if (WIFEXITED(wstatus_)) r.status = WEXITSTATUS(wstatus_);
  if (WIFSIGNALED(wstatus_)) r.signal = WTERMSIG(wstatus_);
  return r;
}

// A program that had already ended by itself keeps its own status, as the signal does nothing to a
// zombie.
Result Program::kill() {
  if (!ended_) ::kill(pid_, SIGKILL);
  return wait();
}

Result run(Mode mode, const std::string &name, const Sim &sim,
           const std::vector<std::string> &args, const std::vector<std::string> &env,
           ms timeout) {
  Program p(mode, name, sim, args, env);
  return p.wait(timeout);
}

// Empty lines are kept and a final newline adds none: "a\n\nb" gives "a", "" and "b", "a\n" gives
// just "a", and empty text gives nothing.
std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) {
      out.push_back(text.substr(start)); // an unfinished last line
      break;
    }
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

void BoardTest::SetUp() {
  // A fatal failure in SetUp keeps the test body from running, so a missing ARM build shows as a
  // failed test, not a skipped one.
  if (std::string why = mode_unavailable(mode()); !why.empty()) GTEST_FAIL() << why;
}

} // namespace devsim
