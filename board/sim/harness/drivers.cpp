#include "drivers.h"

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

int listen_at(const std::string &path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path)
    throw std::runtime_error("socket path too long: " + path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int s = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (s < 0 || bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(s, 64) != 0)
    throw std::runtime_error("cannot listen at " + path + ": " + std::strerror(errno));
  return s;
}

}  // namespace

Sim::Sim() {
  control_ = listen_at(dir() + "/" + SIM_CONTROL_ENTRY);
  if (pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  server_ = std::thread([this] { serve(); });
}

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
  for (auto &[id, p] : pending_) ::close(p.fd);
  ::close(control_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

void Sim::on_event(std::function<void(const Event &)> hook) {
  std::lock_guard lock(m_);
  hook_ = std::move(hook);
}

void Sim::notify(const Event &e) {
  if (hook_) hook_(e);
}

void Sim::wake() {
  char c = 0;
  [[maybe_unused]] ssize_t n = ::write(wake_[1], &c, 1);
}

Sim::Driver &Sim::driver(const std::string &name) { return drivers_[name]; }

void Sim::add_driver(const std::string &name) {
  int s = listen_at(dir() + "/" + name);
  {
    std::lock_guard lock(m_);
    driver(name).listener = s;
  }
  wake();
}

bool Sim::wait_until(ms timeout, const std::function<bool()> &done) {
  std::unique_lock lock(m_);
  return cv_.wait_for(lock, timeout, done);
}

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

void Sim::send_bytes(const std::string &name, std::string_view bytes,
                     const std::function<void()> &while_full) {
  // Copies of the descriptors, sent to without the lock: the program's
  // reads, which make room, need it.
  struct Copies {
    std::vector<int> fds;
    ~Copies() {
      for (int fd : fds) ::close(fd);
    }
  } copies;
  {
    std::lock_guard lock(m_);
    for (int c : driver(name).conns)
      if (int fd = ::fcntl(c, F_DUPFD_CLOEXEC, 0); fd >= 0) copies.fds.push_back(fd);
  }
  if (copies.fds.empty()) throw std::runtime_error("no program has " + name + " open");
  auto deadline = std::chrono::steady_clock::now() + kEventTimeout;
  for (int c : copies.fds) {
    while (::send(c, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        throw std::runtime_error("sending to " + name + " failed: " + std::strerror(errno));
      if (std::chrono::steady_clock::now() >= deadline)
        throw std::runtime_error("sending to " + name + " failed: the program takes nothing");
      if (while_full)
        while_full();
      else
        std::this_thread::sleep_for(1ms);
    }
  }
}

void Sim::send_word(const std::string &name, int32_t word,
                    const std::function<void()> &while_full) {
  send_bytes(name, std::string_view(reinterpret_cast<const char *>(&word), sizeof word),
             while_full);
}

void Sim::set_read_mode(const std::string &name, ReadMode mode, int err) {
  std::lock_guard lock(m_);
  driver(name).read_mode = mode;
  driver(name).read_err = err;
}

void Sim::serve_as_usual(const std::string &name) {
  std::lock_guard lock(m_);
  driver(name).as_usual = true;
}

void Sim::fail_next_read(const std::string &name, int err) {
  std::lock_guard lock(m_);
  driver(name).fail_next = err;
}

void Sim::remove_driver(const std::string &name) {
  {
    std::lock_guard lock(m_);
    Driver &d = driver(name);
    if (d.listener < 0) throw std::runtime_error("the driver " + name + " is not present");
    ::unlink((dir() + "/" + name).c_str());
    ::close(d.listener);
    d.listener = -1;
    // Each descriptor's close is seen, and counted, as the program's.
    for (int c : d.conns) ::shutdown(c, SHUT_RDWR);
  }
  wake();
}

void Sim::set_answer(const std::string &name, uint32_t request, Answer answer) {
  std::lock_guard lock(m_);
  driver(name).answers[request] = answer;
  driver(name).held[request].reset();
}

void Sim::hold(const std::string &name, uint32_t request, Hold how) {
  std::lock_guard lock(m_);
  driver(name).held[request] = how;
}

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
  if (!e.answer.word && e.request.arg_kind == SIM_ARG_WORD) e.answer.word = it->second.value;
  notify(e);
  sim_reply r{answer.result, answer.err, answer.word.value_or(it->second.value)};
  reply(it->second.fd, r);
  ::close(it->second.fd);
  pending_.erase(it);
  log_[request.id].answered = true;
  cv_.notify_all();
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
  char message[sizeof call + SIM_NOTE_MAX];
  pollfd p{conn, POLLIN, 0};
  ssize_t got = ::poll(&p, 1, 1000) == 1 ? ::recv(conn, message, sizeof message, 0) : -1;
  if (got < static_cast<ssize_t>(sizeof call)) {
    ::close(conn);
    return;
  }
  std::memcpy(&call, message, sizeof call);
  call.node[sizeof call.node - 1] = '\0';
  if (call.kind == SIM_CALL_NOTE) {
    Event e;
    e.kind = Event::Kind::note;
    e.node = call.node;
    e.text.assign(message + sizeof call, static_cast<size_t>(got) - sizeof call);
    if (size_t nul = e.text.find('\0'); nul != std::string::npos) e.text.resize(nul);
    notify(e);
    reply(conn, sim_reply{0, 0, 0});
    ::close(conn);
    return;
  }
  Driver &d = driver(call.node);
  if (call.kind == SIM_CALL_READ_MODE) {
    ++d.reads;
    Event e;
    e.kind = Event::Kind::read;
    e.node = call.node;
    e.read_mode = d.fail_next ? ReadMode::fail : d.read_mode;
    e.err = d.fail_next.value_or(d.read_err);
    d.fail_next.reset();
    notify(e);
    reply(conn, sim_reply{static_cast<int32_t>(e.read_mode), e.err, 0});
    ::close(conn);
    return;
  }
  Request req;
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
    if (*how == Hold::interruptible) {
      char note = SIM_HELD_NOTE;
      [[maybe_unused]] ssize_t n = ::send(conn, &note, sizeof note, MSG_NOSIGNAL);
    }
    pending_[req.id] = Pending{conn, call.arg_kind, call.value};
  } else {
    Answer a;
    if (auto it = d.answers.find(call.request); it != d.answers.end()) {
      a = it->second;
    } else if (d.as_usual) {
      a = Answer{SIM_SERVE_AS_USUAL, 0, std::nullopt};
    } else if (call.arg_kind == SIM_ARG_UNKNOWN) {
      a = Answer{-1, ENOTTY, std::nullopt};
    }
    e.answer = a;
    if (!a.word && call.arg_kind == SIM_ARG_WORD) e.answer.word = call.value;
    notify(e);
    reply(conn, sim_reply{a.result, a.err, a.word.value_or(call.value)});
    ::close(conn);
    req.answered = true;
  }
  log_.push_back(req);
  taken_.push_back(false);
}

// What the server thread watches: the wake pipe, the control channel, each
// driver's listener and open descriptors, and each held request's caller.
void Sim::watch_list(std::vector<pollfd> &fds, std::vector<Watch> &what) {
  fds.push_back({wake_[0], POLLIN, 0});
  what.push_back({Watch::Kind::wake, {}, 0});
  fds.push_back({control_, POLLIN, 0});
  what.push_back({Watch::Kind::control, {}, 0});
  for (auto &[name, d] : drivers_) {
    if (d.listener >= 0) {
      fds.push_back({d.listener, POLLIN, 0});
      what.push_back({Watch::Kind::listener, name, 0});
    }
    for (int c : d.conns) {
      fds.push_back({c, POLLIN, 0});
      what.push_back({Watch::Kind::conn, name, 0});
    }
  }
  for (auto &[id, p] : pending_) {
    fds.push_back({p.fd, POLLIN, 0});
    what.push_back({Watch::Kind::pending, {}, id});
  }
}

// Called with the lock held: a program opens the driver `name`.
void Sim::accept_open(const std::string &name, int listener) {
  int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (c < 0) return;
  // The device sends the flags of the open first.
  int32_t flags = 0;
  pollfd p{c, POLLIN, 0};
  if (::poll(&p, 1, 1000) != 1 || ::recv(c, &flags, sizeof flags, 0) != sizeof flags) {
    ::close(c);
    return;
  }
  Driver &d = driver(name);
  d.conns.push_back(c);
  d.open_flags.push_back(flags);
  ++d.opened;
  Event e;
  e.kind = Event::Kind::open;
  e.node = name;
  e.flags = flags;
  notify(e);
  if (d.hold_opens)
    d.held_opens.push_back(c);
  else
    let_open_return(c);
}

// Called with the lock held: an open descriptor of `name` is readable, which
// is its close (programs never write to these drivers).
void Sim::see_close(const std::string &name, int conn) {
  char buf[256];
  ssize_t n = ::recv(conn, buf, sizeof buf, MSG_DONTWAIT);
  if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR))) return;
  Driver &d = driver(name);
  d.conns.erase(std::find(d.conns.begin(), d.conns.end(), conn));
  ::close(conn);
  ++d.closed;
  Event e;
  e.kind = Event::Kind::close;
  e.node = name;
  notify(e);
}

// Called with the lock held: the caller of a held request stopped waiting.
void Sim::see_abandon(uint64_t id) {
  auto it = pending_.find(id);
  if (it == pending_.end()) return;
  ::close(it->second.fd);
  pending_.erase(it);
  log_[id].abandoned = true;
  Event e;
  e.kind = Event::Kind::abandon;
  e.node = log_[id].node;
  e.request = log_[id];
  notify(e);
}

void Sim::serve() {
  for (;;) {
    std::vector<pollfd> fds;
    std::vector<Watch> what;
    {
      std::lock_guard lock(m_);
      if (stop_) return;
      watch_list(fds, what);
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
        case Watch::Kind::wake: {
          char buf[64];
          [[maybe_unused]] ssize_t n = ::read(wake_[0], buf, sizeof buf);
          break;
        }
        case Watch::Kind::control:
          if (int c = ::accept4(control_, nullptr, nullptr, SOCK_CLOEXEC); c >= 0) handle_call(c);
          break;
        case Watch::Kind::listener:
          accept_open(w.name, fds[i].fd);
          break;
        case Watch::Kind::conn:
          see_close(w.name, fds[i].fd);
          break;
        case Watch::Kind::pending:
          see_abandon(w.id);
          break;
      }
    }
    cv_.notify_all();
  }
}

}  // namespace devsim
