/*
 * Simulates device drivers over Unix sockets and runs programs against them, natively or under
 * qemu. One thread, in serve(), accepts opens and control calls, answers them or keeps them held,
 * and records closes. Callers steer it from other threads: they change the shared state under m_,
 * wait on cv_ for what serve() recorded, and call wake() where the set of polled descriptors has
 * changed. The program side builds the command line and environment that point a program at the
 * simulation's folder, and translates signal numbers between host and guest.
 */
#include "harness.h"
#include "sim.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace devsim {

namespace fs = std::filesystem;

namespace {

// The socket keeps message boundaries, so one recv on an accepted connection takes one whole
// struct and a size check is enough to reject a malformed one.
int listen_at(const std::string &path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The terminating zero must fit too: with Linux's 108 bytes of sun_path, the longest path taken
  // is 107 characters.
  if (path.size() >= sizeof addr.sun_path)
    throw std::runtime_error("socket path too long: " + path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int s = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (s < 0 || bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(s, 64) != 0)
    throw std::runtime_error("cannot listen at " + path + ": " + std::strerror(errno));
  return s;
}

}  // namespace

const char *mode_name(Mode mode) { return mode == Mode::native ? "native" : "qemu"; }

// ---- Sim ----

Sim::Sim() {
  // The control socket and the wake pipe must both exist before the thread starts, since serve()
  // polls them from its first round.
  control_ = listen_at(dir() + "/" + SIM_CONTROL_ENTRY);
  if (pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  server_ = std::thread([this] { serve(); });
}

// The order matters: stop_ is set under the lock, the wake ends a poll without timeout, and only
// after the join are the descriptors closed, so none of them is closed while serve() still uses
// it.
Sim::~Sim() {
  {
    std::lock_guard lock(m_);
    stop_ = true;
  }
  wake();
  server_.join();
  for (auto &[name, d] : drivers_) {
    for (int c : d.conns) ::close(c);
    if (d.listener < 0) continue;
    ::close(d.listener);
  }
  // Requests still held at the end get no reply; their programs see the connection close.
  for (auto &[id, p] : pending_) ::close(p.fd);
  ::close(control_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

void Sim::on_event(std::function<void(const Event &)> hook) {
  std::lock_guard lock(m_);
  hook_ = std::move(hook);
}

// Called with m_ held, from serve()'s thread or from a caller of release(). Events therefore reach
// the hook in the order the state changed, and the hook must not call a method that locks m_.
void Sim::notify(const Event &e) {
  if (hook_) hook_(e);
}

// The byte's value means nothing. It stays in the pipe until serve() reads it, so a wake sent
// while serve() is busy is not lost.
void Sim::wake() {
  char c = 0;
  [[maybe_unused]] ssize_t n = ::write(wake_[1], &c, 1);
}

// Needs m_ held. A name not seen before gets an entry here, so answers and holds can be set before
// add_driver; a wait on a misspelt name just times out.
Sim::Driver &Sim::driver(const std::string &name) { return drivers_[name]; }

// The socket listens before the lock is taken, so a path that fails throws with no driver entry
// changed.
void Sim::add_driver(const std::string &name) {
  int s = listen_at(dir() + "/" + name);
  {
    std::lock_guard lock(m_);
    driver(name).listener = s;
  }
  // A poll already under way does not include the new listener; the wake makes serve() build its
  // list again.
  wake();
}

// `done` runs with the lock held, first before any waiting and then after each notify, so it may
// read and change the shared state. The result is its last answer, also at the timeout.
bool Sim::wait_until(ms timeout, const std::function<bool()> &done) {
  std::unique_lock lock(m_);
  return cv_.wait_for(lock, timeout, done);
}

// Counts opens since the start, not those open now: after open, close, open, a count of 2 is met
// with one connection left.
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

// Later opens are still accepted and counted, so wait_opened sees them, but the program stays
// inside its open until release_opens.
void Sim::hold_opens(const std::string &name) {
  std::lock_guard lock(m_);
  driver(name).hold_opens = true;
}

void Sim::release_opens(const std::string &name) {
  std::lock_guard lock(m_);
  Driver &d = driver(name);
  d.hold_opens = false;
  for (int c : d.held_opens) let_open_return(c);
  d.held_opens.clear();
}

bool Sim::wait_reads(const std::string &name, int count, ms timeout) {
  return wait_until(timeout, [&] { return driver(name).reads >= count; });
}

// Each open connection gets the bytes as one message. A full socket buffer throws instead of
// blocking, since waiting here with m_ held would stop serve() as well.
void Sim::send_bytes(const std::string &name, std::string_view bytes) {
  std::lock_guard lock(m_);
  if (driver(name).conns.empty()) throw std::runtime_error("no program has " + name + " open");
  for (int c : driver(name).conns)
    if (::send(c, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0)
      throw std::runtime_error("sending to " + name + " failed: " + std::strerror(errno));
}

void Sim::send_word(const std::string &name, int32_t word) {
  send_bytes(name, std::string_view(reinterpret_cast<const char *>(&word), sizeof word));
}

void Sim::set_read_mode(const std::string &name, ReadMode mode, int err) {
  std::lock_guard lock(m_);
  driver(name).read_mode = mode;
  driver(name).read_err = err;
}

// Also ends a hold on this request number, for calls still to come; one already held keeps waiting
// for release().
void Sim::set_answer(const std::string &name, uint32_t request, Answer answer) {
  std::lock_guard lock(m_);
  driver(name).answers[request] = answer;
  driver(name).held[request].reset();
}

// A hold goes before a set answer and stays in force for every later call of this number, until
// set_answer clears it.
void Sim::hold(const std::string &name, uint32_t request, Hold how) {
  std::lock_guard lock(m_);
  driver(name).held[request] = how;
}

// Each logged request is handed out once, oldest first: with calls A, B, A logged, two waits for A
// return entries 0 and 2. The result is a copy, so its flags do not follow later changes.
std::optional<Request> Sim::wait_request(const std::string &name, uint32_t request, ms timeout) {
  std::optional<Request> found;
  wait_until(timeout, [&] {
    for (size_t i = 0; i < log_.size(); ++i) {
      if (!taken_[i] && log_[i].node == name && log_[i].request == request) {
        taken_[i] = true;
        found = log_[i];
        return true;
      }
    }
    return false;
  });
  return found;
}

// Throws when the request was already released, or when its program gave up and serve() dropped
// it.
void Sim::release(const Request &request, Answer answer) {
  std::lock_guard lock(m_);
  auto it = pending_.find(request.id);
  if (it == pending_.end())
    throw std::runtime_error("request " + std::to_string(request.id) + " is not held");
  Event e;
  e.kind = Event::Kind::release;
  e.node = request.node;
  e.request = log_[request.id];
  e.answer = answer;
  // The event shows the word the program will really get: with none in the answer, its own value
  // goes back.
  if (!e.answer.word && e.request.arg_kind == SIM_ARG_WORD) e.answer.word = it->second.value;
  notify(e);
  sim_reply r{answer.result, answer.err, answer.word.value_or(it->second.value)};
  reply(it->second.fd, r);
  ::close(it->second.fd);
  pending_.erase(it);
  log_[request.id].answered = true;
  cv_.notify_all();
  // The closed descriptor may still be in serve()'s current poll list; the wake makes it build one
  // without it.
  wake();
}

std::optional<Request> Sim::held_request(const std::string &name, uint32_t request) const {
  std::lock_guard lock(m_);
  for (const auto &[id, p] : pending_)
    if (log_[id].node == name && log_[id].request == request) return log_[id];
  return std::nullopt;
}

bool Sim::wait_abandoned(const Request &request, ms timeout) {
  return wait_until(timeout, [&] { return log_[request.id].abandoned; });
}

std::vector<Request> Sim::requests() const {
  std::lock_guard lock(m_);
  return log_;
}

// The device reads this message itself, then its open returns.
void Sim::let_open_return(int conn) {
  char hello = 0;
  [[maybe_unused]] ssize_t n = ::send(conn, &hello, sizeof hello, MSG_NOSIGNAL);
}

void Sim::reply(int conn, const sim_reply &r) {
  [[maybe_unused]] ssize_t n = ::send(conn, &r, sizeof r, MSG_NOSIGNAL);
}

// Called with the lock held, for a control connection just accepted.
void Sim::handle_call(int conn) {
  sim_call call{};
  pollfd p{conn, POLLIN, 0};
  // The lock is held during this wait, so it is bounded: a connection that sends no complete call
  // within a second is dropped and leaves no trace in the log.
  if (::poll(&p, 1, 1000) != 1 || ::recv(conn, &call, sizeof call, 0) != sizeof call) {
    ::close(conn);
    return;
  }
  // The name comes from another process and may fill the whole array; the zero bounds it before it
  // is used as a string.
  call.node[sizeof call.node - 1] = '\0';
  Driver &d = driver(call.node);
  // Reads are counted but not logged, so wait_reads sees them and wait_request does not.
  if (call.kind == SIM_CALL_READ_MODE) {
    ++d.reads;
    Event e;
    e.kind = Event::Kind::read;
    e.node = call.node;
    e.read_mode = d.read_mode;
    e.err = d.read_err;
    notify(e);
    reply(conn, sim_reply{static_cast<int32_t>(d.read_mode), d.read_err, 0});
    ::close(conn);
    return;
  }
  Request req;
  // The id is the index the request will have in log_, which other methods rely on for log_[id].
  // Both branches below must reach the push_back at the end, and entries must never be removed.
  req.id = log_.size();
  req.node = call.node;
  req.request = call.request;
  req.arg_kind = static_cast<int>(call.arg_kind);
  req.value = call.value;
  req.pid = call.pid;
  Event e;
  e.kind = Event::Kind::request;
  e.node = req.node;
  e.request = req;
  if (std::optional<Hold> how = d.held[call.request]) {
    e.held = true;
    notify(e);
    // Only this kind of hold tells the device that its request is held; the other leaves it
    // without a message until the reply.
    if (*how == Hold::interruptible) {
      char note = SIM_HELD_NOTE;
      [[maybe_unused]] ssize_t n = ::send(conn, &note, sizeof note, MSG_NOSIGNAL);
    }
    // The connection now belongs to pending_ and stays open until release(), the program's giving
    // up, or the destructor closes it.
    pending_[req.id] = Pending{conn, call.arg_kind, call.value};
  } else {
    Answer a;
    // A set answer wins, even for an argument of unknown kind. Without one, the unknown kind fails
    // with ENOTTY and the rest get the default answer.
    if (auto it = d.answers.find(call.request); it != d.answers.end()) {
      a = it->second;
    } else if (call.arg_kind == SIM_ARG_UNKNOWN) {
      a = Answer{-1, ENOTTY, std::nullopt};
    }
    e.answer = a;
    if (!a.word && call.arg_kind == SIM_ARG_WORD) e.answer.word = call.value;
    notify(e);
    // With a call value of 7, an answer without a word sends 7 back, and an answer with word 9
    // sends 9.
    reply(conn, sim_reply{a.result, a.err, a.word.value_or(call.value)});
    ::close(conn);
    req.answered = true;
  }
  log_.push_back(req);
  // Grows in step with log_, as wait_request uses one index for both.
  taken_.push_back(false);
}

void Sim::serve() {
  enum class Kind { wake, control, listener, conn, pending };
  struct Watch {
    Kind kind;
    std::string name;
    uint64_t id;
  };
  for (;;) {
    std::vector<pollfd> fds;
    // Entry i describes fds[i], so the two vectors must be filled in pairs.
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
    // Polled without the lock, so callers can change the state meanwhile; what was listed above
    // may be out of date afterwards.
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
          // Takes up to 64 wakes at once, as one rebuild of the list serves them all.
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
          // As in handle_call, a connection that does not send its flags within a second is
          // closed, and does not count as an open.
          if (c >= 0 &&
              (::poll(&p, 1, 1000) != 1 || ::recv(c, &flags, sizeof flags, 0) != sizeof flags)) {
            ::close(c);
            c = -1;
          }
          if (c >= 0) {
            Driver &d = driver(w.name);
            d.conns.push_back(c);
            d.open_flags.push_back(flags);
            // The open is recorded and the hook told before the program may go on, so nothing it
            // does after its open can come ahead of the open event.
            ++d.opened;
            Event e;
            e.kind = Event::Kind::open;
            e.node = w.name;
            e.flags = flags;
            notify(e);
            if (d.hold_opens)
              d.held_opens.push_back(c);
            else
              let_open_return(c);
          }
          break;
        }
        case Kind::conn: {
          // Programs never write to these drivers; a read here sees the close.
          char buf[256];
          ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, MSG_DONTWAIT);
          // Zero means the program's side has closed; EAGAIN and EINTR leave the connection as it
          // is.
          if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            Driver &d = driver(w.name);
            d.conns.erase(std::find(d.conns.begin(), d.conns.end(), fds[i].fd));
            ::close(fds[i].fd);
            ++d.closed;
            Event e;
            e.kind = Event::Kind::close;
            e.node = w.name;
            notify(e);
          }
          break;
        }
        case Kind::pending: {
          auto it = pending_.find(w.id);
          // release() may have answered this request between the poll and the lock, so it is
          // looked up by id and not by descriptor. Otherwise any event on a held connection is
          // taken as the program giving up.
          if (it != pending_.end()) {
            ::close(it->second.fd);
            pending_.erase(it);
            log_[w.id].abandoned = true;
            Event e;
            e.kind = Event::Kind::abandon;
            e.node = log_[w.id].node;
            e.request = log_[w.id];
            notify(e);
          }
          break;
        }
      }
    }
    // One notify for the whole round, after all its changes; the waiters then check their own
    // conditions.
    cv_.notify_all();
  }
}

// ---- programs ----

int host_signal(Mode mode, int guest) {
  // qemu keeps the two lowest host real-time signals for itself, so the
  // guest's real-time numbers are the host's less two.
  return mode == Mode::qemu && guest >= 32 ? guest + 2 : guest;
}

// The inverse of host_signal: under qemu, host 36 is guest 34. Hosts 32 and 33 have no guest
// number and pass unchanged.
int guest_signal(Mode mode, int host) { return mode == Mode::qemu && host >= 34 ? host - 2 : host; }

namespace {

// Under qemu the variables go in as -E pairs, which must stand before the program, because what
// follows it is the program's own arguments. `env` is not used in native mode.
std::vector<std::string> program_argv(const Target &t, const std::vector<std::string> &env,
                                      const std::vector<std::string> &args) {
  std::vector<std::string> argv;
  if (t.mode == Mode::qemu) {
    argv = {t.qemu, "-L", t.sysroot};
    for (const std::string &e : env) {
      argv.push_back("-E");
      argv.push_back(e);
    }
  }
  argv.push_back(t.program);
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

std::vector<std::string> program_env(const Target &t, const Sim &sim,
                                     const std::vector<std::string> &extra) {
  std::vector<std::string> env = {"LD_PRELOAD=" + t.preload,
                                  std::string(SIM_DIR_ENV "=") + sim.dir()};
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// The emulator is a host process, so it must not load the guest's preload library; natively the
// program gets the variables directly.
std::vector<std::string> host_env(const Target &t, const std::vector<std::string> &sim_env) {
  std::vector<std::string> drop = {"LD_PRELOAD", SIM_DIR_ENV, "ASAN_OPTIONS"};
  if (t.mode == Mode::qemu) return environment(drop, {});  // the guest's come with -E
  std::vector<std::string> env = environment(drop, sim_env);
  // Sanitized builds: the preload library comes before the sanitizer runtime.
  const char *asan = std::getenv("ASAN_OPTIONS");
  // An inherited "detect_leaks=0" becomes "verify_asan_link_order=0:detect_leaks=0", so the
  // caller's own options are kept.
  env.push_back(std::string("ASAN_OPTIONS=verify_asan_link_order=0") +
                (asan != nullptr && *asan != '\0' ? std::string(":") + asan : ""));
  return env;
}

}  // namespace

Program::Program(const Target &target, const Sim &sim, const std::vector<std::string> &args,
                 const std::vector<std::string> &env, long sigpending, bool merge_err)
    : Process(program_argv(target,
                           target.mode == Mode::qemu ? program_env(target, sim, env)
                                                     : std::vector<std::string>{},
                           args),
              host_env(target, program_env(target, sim, env)), merge_err),
      mode_(target.mode) {
  // The program is already running when the base constructor returns, so the limit takes effect
  // shortly after its start. A negative value leaves the limit alone.
  if (sigpending >= 0) limit_sigpending(sigpending);
}

// prlimit sets both limits at once, so the present ones are read first and the hard one is handed
// back unchanged. A soft limit above the hard one fails and throws.
void Program::limit_sigpending(long soft) {
  rlimit limit{};
  if (::prlimit(pid(), RLIMIT_SIGPENDING, nullptr, &limit) != 0)
    throw std::runtime_error(std::string("cannot read the pending-signal limit: ") +
                             std::strerror(errno));
  limit.rlim_cur = static_cast<rlim_t>(soft);
  if (::prlimit(pid(), RLIMIT_SIGPENDING, &limit, nullptr) != 0)
    throw std::runtime_error(std::string("cannot limit pending signals: ") + std::strerror(errno));
}

bool Program::wait_blocked_in_read(ms timeout) {
  // The kernel shows the call a sleeping thread is in; under qemu the guest's
  // read is the host's.
  const std::string path = "/proc/" + std::to_string(pid()) + "/syscall";
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Opened anew each round, for a fresh look at the process. A file that cannot be opened ends
    // the wait at once.
    std::ifstream f(path);
    if (!f) return false;
    long nr = -1;
    // For a thread that is not blocked the file holds the word "running", which does not parse as
    // a number, so the loop goes on.
    if (f >> nr && nr == SYS_read) return true;
    if (!running() || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
}

void Program::signal(int sig) { kill_with(host_signal(mode_, sig)); }

std::set<int> Program::signal_set(const char *field) const {
  std::ifstream f("/proc/" + std::to_string(pid()) + "/status");
  const std::string key = std::string(field) + ":";
  std::set<int> out;
  for (std::string line; std::getline(f, line);) {
    if (!line.starts_with(key)) continue;
    unsigned long long mask = std::stoull(line.substr(key.size()), nullptr, 16);
    // Bit n-1 stands for signal n: a mask of 0x4002 has bits 1 and 14 set, giving signals 2 and
    // 15.
    for (int host = 1; host <= 64; ++host)
      if ((mask >> (host - 1)) & 1) out.insert(guest_signal(mode_, host));
  }
  return out;
}

std::set<int> Program::caught_signals() const { return signal_set("SigCgt"); }
std::set<int> Program::ignored_signals() const { return signal_set("SigIgn"); }

}  // namespace devsim
