#include "drivers.h"
#include "vlm_zone.h"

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

// The prefix of the simulator folder: in TMPDIR, unless the sockets' paths
// there would pass what a socket address holds; then a private folder of
// /tmp.
std::string folder_prefix() {
  constexpr size_t longest_entry = 16;  // the nodes' names, ".control"
  constexpr size_t most = sizeof(sockaddr_un::sun_path) - 1;
  const size_t need = std::string("/devsim-XXXXXX/").size() + longest_entry;
  std::error_code ec;
  const std::string tmp = fs::temp_directory_path(ec).string();
  if (!ec && tmp.size() + need <= most) return "devsim";
  if (fs::is_directory("/tmp", ec) && ::access("/tmp", W_OK | X_OK) == 0) return "/tmp/devsim";
  throw std::runtime_error("TMPDIR " + tmp + " is too long for the simulator's sockets (at most " +
                           std::to_string(most - need) + " bytes), and /tmp cannot be used");
}

}  // namespace

struct Sim::Impl {
  Impl();
  ~Impl();

  const std::string &dir() const { return folder_.path(); }
  void on_event(std::function<void(const Event &)> hook, std::recursive_mutex *outer);
  void add_driver(const std::string &name);
  bool wait_opened(const std::string &name, int count, ms timeout);
  std::vector<int> open_flags(const std::string &name);
  bool wait_closed(const std::string &name, int count, ms timeout);
  void hold_opens(const std::string &name);
  void release_opens(const std::string &name);
  bool wait_reads(const std::string &name, int count, ms timeout);
  void send_word(const std::string &name, int32_t word, const std::function<void()> &while_full);
  void send_words(const std::string &name, const std::vector<int32_t> &words, size_t &sent,
                  const std::function<void()> &while_full);
  void send_bytes(const std::string &name, std::string_view bytes,
                  const std::function<void()> &while_full);
  void note_sent(const std::string &name);
  struct Copies {
    std::vector<int> fds;
    Copies() = default;
    Copies(Copies &&o) noexcept : fds(std::move(o.fds)) {}
    Copies(const Copies &) = delete;
    Copies &operator=(const Copies &) = delete;
    ~Copies() {
      for (int fd : fds) ::close(fd);
    }
  };
  Copies copy_conns(const std::string &name);
  void set_read_mode(const std::string &name, ReadMode mode, int err);
  void fail_next_read(const std::string &name, int err);
  void remove_driver(const std::string &name);
  void set_answer(const std::string &name, uint32_t request, Answer answer);
  void serve_as_usual(const std::string &name);
  void hold(const std::string &name, uint32_t request, Hold how);
  std::optional<Request> wait_request(const std::string &name, uint32_t request, ms timeout);
  void release(const Request &request, Answer answer);
  std::optional<Request> held_request(const std::string &name, uint32_t request) const;
  bool wait_abandoned(const Request &request, ms timeout);
  std::vector<Request> requests() const;

  struct Driver {
    int listener = -1;
    std::vector<int> conns;
    int opened = 0;
    std::vector<int> open_flags;
    int closed = 0;
    int reads = 0;
    ReadMode read_mode = ReadMode::wait;
    int read_err = 5;
    std::optional<int> fail_next;  // errno of a read that fails once
    bool as_usual = false;         // see serve_as_usual
    std::map<uint32_t, Answer> answers;
    std::map<uint32_t, std::optional<Hold>> held;
    bool hold_opens = false;
    std::vector<int> held_opens;  // connections whose open waits
    int64_t sent_ns = 0;          // when the last word went, CLOCK_MONOTONIC
  };
  struct Pending {
    int fd;
    uint32_t arg_kind;
    uint32_t value;
  };

  struct Watch {
    enum class Kind { wake, control, listener, conn, pending };
    Kind kind;
    std::string name;
    uint64_t id;
  };

  void serve();
  // Called with the lock held: serves what is ready now, once; whether
  // anything was.
  bool serve_ready();
  void watch_list(std::vector<pollfd> &fds, std::vector<Watch> &what);
  void accept_open(const std::string &name, int listener);
  void see_close(const std::string &name, int conn);
  // Called with the lock held: the descriptor `conn` of `name` is closed.
  void hang_up(const std::string &name, int conn);
  void see_abandon(uint64_t id);
  void handle_call(int conn);
  void reply(int conn, const sim_reply &r);
  void let_open_return(int conn);
  Driver &driver(const std::string &name);
  bool wait_until(ms timeout, const std::function<bool()> &done);
  void wake();

  void notify(const Event &e);

  // An absolute prefix puts the folder there, whatever TMPDIR says.
  TempFolder folder_{folder_prefix()};
  int control_ = -1;
  int wake_[2] = {-1, -1};
  bool stop_ = false;
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::map<std::string, Driver> drivers_;
  std::vector<Request> log_;
  std::vector<bool> taken_;
  std::map<uint64_t, Pending> pending_;
  std::function<void(const Event &)> hook_;
  std::recursive_mutex *outer_ = nullptr;  // taken before m_ to serve
  std::thread server_;
  std::string zone_;        // the zone file's path, once present
  int port_master_ = -1;    // the port's pseudo-terminal
  int port_slave_ = -1;     // kept open: the settings outlive the program
  std::string port_state_;  // what the simulated port keeps, see dev_tty.cpp
};

Sim::Impl::Impl() {
  control_ = listen_at(dir() + "/" + SIM_CONTROL_ENTRY);
  if (pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  server_ = std::thread([this] { serve(); });
}

Sim::Impl::~Impl() {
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
  if (port_slave_ >= 0) ::close(port_slave_);
  if (port_master_ >= 0) ::close(port_master_);
  ::close(control_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

void Sim::Impl::on_event(std::function<void(const Event &)> hook, std::recursive_mutex *outer) {
  std::lock_guard lock(m_);
  hook_ = std::move(hook);
  outer_ = outer;
}

void Sim::Impl::notify(const Event &e) {
  if (hook_) hook_(e);
}

void Sim::Impl::wake() {
  char c = 0;
  [[maybe_unused]] ssize_t n = ::write(wake_[1], &c, 1);
}

Sim::Impl::Driver &Sim::Impl::driver(const std::string &name) { return drivers_[name]; }

void Sim::Impl::add_driver(const std::string &name) {
  int s = listen_at(dir() + "/" + name);
  {
    std::lock_guard lock(m_);
    driver(name).listener = s;
  }
  wake();
}

bool Sim::Impl::wait_until(ms timeout, const std::function<bool()> &done) {
  std::unique_lock lock(m_);
  return cv_.wait_for(lock, timeout, done);
}

bool Sim::Impl::wait_opened(const std::string &name, int count, ms timeout) {
  return wait_until(timeout, [&] { return driver(name).opened >= count; });
}

std::vector<int> Sim::Impl::open_flags(const std::string &name) {
  std::lock_guard lock(m_);
  return driver(name).open_flags;
}

bool Sim::Impl::wait_closed(const std::string &name, int count, ms timeout) {
  return wait_until(timeout, [&] { return driver(name).closed >= count; });
}

void Sim::Impl::hold_opens(const std::string &name) {
  std::lock_guard lock(m_);
  driver(name).hold_opens = true;
}

void Sim::Impl::release_opens(const std::string &name) {
  std::lock_guard lock(m_);
  Driver &d = driver(name);
  d.hold_opens = false;
  for (int c : d.held_opens) let_open_return(c);
  d.held_opens.clear();
}

bool Sim::Impl::wait_reads(const std::string &name, int count, ms timeout) {
  return wait_until(timeout, [&] { return driver(name).reads >= count; });
}

// Copies of a driver's connections, sent to without the lock: the
// program's reads, which make room, need it.
Sim::Impl::Copies Sim::Impl::copy_conns(const std::string &name) {
  Copies copies;
  std::lock_guard lock(m_);
  for (int c : driver(name).conns)
    if (int fd = ::fcntl(c, F_DUPFD_CLOEXEC, 0); fd >= 0) copies.fds.push_back(fd);
  return copies;
}

// The time a word goes to the program, CLOCK_MONOTONIC as the program reads it.
void Sim::Impl::note_sent(const std::string &name) {
  timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  std::lock_guard lock(m_);
  driver(name).sent_ns = int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

void Sim::Impl::send_bytes(const std::string &name, std::string_view bytes,
                           const std::function<void()> &while_full) {
  const Copies copies = copy_conns(name);
  if (copies.fds.empty()) throw std::runtime_error("no program has " + name + " open");
  note_sent(name);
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

// A burst: to one descriptor all its words go in one call, so that the
// kernel queues them, each raising its signal, with no pause between two in
// which the program could take a signal and make room for another. With
// several, each word goes to every descriptor before the next, as the
// kernel's driver sends them.
void Sim::Impl::send_words(const std::string &name, const std::vector<int32_t> &words, size_t &sent,
                           const std::function<void()> &while_full) {
  const Copies copies = copy_conns(name);
  sent = 0;
  if (copies.fds.empty()) throw std::runtime_error("no program has " + name + " open");
  if (copies.fds.size() > 1) {
    for (; sent < words.size(); ++sent) send_word(name, words[sent], while_full);
    return;
  }
  note_sent(name);
  std::vector<iovec> iov(words.size());
  std::vector<mmsghdr> msgs(words.size());
  for (size_t i = 0; i < words.size(); ++i) {
    iov[i] = {const_cast<int32_t *>(&words[i]), sizeof words[i]};
    msgs[i] = {};
    msgs[i].msg_hdr.msg_iov = &iov[i];
    msgs[i].msg_hdr.msg_iovlen = 1;
  }
  auto deadline = std::chrono::steady_clock::now() + kEventTimeout;
  size_t least = words.size();
  for (int c : copies.fds) {
    size_t done = 0;
    while (done < words.size()) {
      int n = ::sendmmsg(c, msgs.data() + done, static_cast<unsigned>(words.size() - done),
                         MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        sent = std::min(least, done);
        throw std::runtime_error("sending to " + name + " failed: " + std::strerror(errno));
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        sent = std::min(least, done);
        throw std::runtime_error("sending to " + name + " failed: the program takes nothing");
      }
      if (while_full)
        while_full();
      else
        std::this_thread::sleep_for(1ms);
    }
    least = std::min(least, done);
  }
  sent = words.size();
}

void Sim::Impl::send_word(const std::string &name, int32_t word,
                          const std::function<void()> &while_full) {
  send_bytes(name, std::string_view(reinterpret_cast<const char *>(&word), sizeof word),
             while_full);
}

void Sim::Impl::set_read_mode(const std::string &name, ReadMode mode, int err) {
  std::lock_guard lock(m_);
  driver(name).read_mode = mode;
  driver(name).read_err = err;
}

void Sim::Impl::serve_as_usual(const std::string &name) {
  std::lock_guard lock(m_);
  driver(name).as_usual = true;
}

void Sim::Impl::fail_next_read(const std::string &name, int err) {
  std::lock_guard lock(m_);
  driver(name).fail_next = err;
}

void Sim::Impl::remove_driver(const std::string &name) {
  {
    std::lock_guard lock(m_);
    Driver &d = driver(name);
    if (d.listener < 0) throw std::runtime_error("the driver " + name + " is not present");
    ::unlink((dir() + "/" + name).c_str());
    ::close(d.listener);
    d.listener = -1;
    // Each open descriptor is hung up: its close is seen, and counted, now,
    // as the kernel's driver counts a hang-up, and told before the program
    // can see the hang-up; the program's own close of it later is none of
    // the driver's.
    for (int c : std::vector<int>(d.conns)) {
      hang_up(name, c);
    }
  }
  cv_.notify_all();
  wake();
}

void Sim::Impl::set_answer(const std::string &name, uint32_t request, Answer answer) {
  std::lock_guard lock(m_);
  driver(name).answers[request] = answer;
  driver(name).held[request].reset();
}

void Sim::Impl::hold(const std::string &name, uint32_t request, Hold how) {
  std::lock_guard lock(m_);
  driver(name).held[request] = how;
}

std::optional<Request> Sim::Impl::wait_request(const std::string &name, uint32_t request,
                                               ms timeout) {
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

void Sim::Impl::release(const Request &request, Answer answer) {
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

std::optional<Request> Sim::Impl::held_request(const std::string &name, uint32_t request) const {
  std::lock_guard lock(m_);
  for (const auto &[id, p] : pending_)
    if (log_[id].node == name && log_[id].request == request) return log_[id];
  return std::nullopt;
}

bool Sim::Impl::wait_abandoned(const Request &request, ms timeout) {
  return wait_until(timeout, [&] { return log_[request.id].abandoned; });
}

std::vector<Request> Sim::Impl::requests() const {
  std::lock_guard lock(m_);
  return log_;
}

// The device reads this message itself, then its open returns.
void Sim::Impl::let_open_return(int conn) {
  char hello = 0;
  [[maybe_unused]] ssize_t n = ::send(conn, &hello, sizeof hello, MSG_NOSIGNAL);
}

void Sim::Impl::reply(int conn, const sim_reply &r) {
  [[maybe_unused]] ssize_t n = ::send(conn, &r, sizeof r, MSG_NOSIGNAL);
}

// Called with the lock held, for a control connection just accepted.
void Sim::Impl::handle_call(int conn) {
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
    // A power node's close is noted once its socket is closed: the close is
    // seen here, before anything the program does next. A program image
    // starting may follow an exec that closed descriptors of every node.
    const bool image = e.text == SIM_IMAGE_NOTE;
    for (auto &[name, d] : drivers_) {
      if (!image && name != e.node) continue;
      for (int c : std::vector<int>(d.conns)) {
        pollfd closed{c, POLLIN, 0};
        if (::poll(&closed, 1, 0) == 1) see_close(name, c);
      }
    }
    if (!image) notify(e);
    reply(conn, sim_reply{0, 0, 0});
    ::close(conn);
    return;
  }
  Driver &d = driver(call.node);
  if (call.kind == SIM_CALL_READ_MODE) {
    // A read of a non-blocking descriptor with no word ready fails with
    // EAGAIN in a waiting mode, without the driver logging it.
    if (call.value == SIM_READ_WOULD_BLOCK && !d.fail_next && d.read_mode == ReadMode::wait) {
      reply(conn, sim_reply{SIM_READ_WAIT, 0, 0});
      ::close(conn);
      return;
    }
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
  if (call.arg_kind == SIM_ARG_FAULT) {
    // The driver could not read the word: refused before it is served.
    e.request.arg_kind = req.arg_kind = SIM_ARG_WORD;
    e.request.value = req.value = 0;
    e.answer = Answer{-1, EFAULT, std::nullopt};
    notify(e);
    reply(conn, sim_reply{-1, EFAULT, 0});
    ::close(conn);
    req.answered = true;
  } else if (std::optional<Hold> how = d.held[call.request]) {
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
void Sim::Impl::watch_list(std::vector<pollfd> &fds, std::vector<Watch> &what) {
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
void Sim::Impl::accept_open(const std::string &name, int listener) {
  int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (c < 0) return;
  // The device sends the flags of the open first.
  int32_t flags = 0;
  pollfd p{c, POLLIN, 0};
  if (::poll(&p, 1, 1000) != 1 || ::recv(c, &flags, sizeof flags, 0) != sizeof flags) {
    ::close(c);
    return;
  }
  // Room for a whole burst of words the program has not read yet.
  int room = static_cast<int>(4 * 1024 * Sim::kBurstWords);
  ::setsockopt(c, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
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
void Sim::Impl::see_close(const std::string &name, int conn) {
  // One hung up meanwhile is gone already.
  const std::vector<int> &conns = driver(name).conns;
  if (std::find(conns.begin(), conns.end(), conn) == conns.end()) return;
  char buf[256];
  ssize_t n = ::recv(conn, buf, sizeof buf, MSG_DONTWAIT);
  if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR))) return;
  hang_up(name, conn);
}

void Sim::Impl::hang_up(const std::string &name, int conn) {
  Driver &d = driver(name);
  d.conns.erase(std::find(d.conns.begin(), d.conns.end(), conn));
  ++d.closed;
  Event e;
  e.kind = Event::Kind::close;
  e.node = name;
  notify(e);
  ::shutdown(conn, SHUT_RDWR);
  ::close(conn);
}

// Called with the lock held: the caller of a held request stopped waiting.
void Sim::Impl::see_abandon(uint64_t id) {
  auto it = pending_.find(id);
  if (it == pending_.end()) return;
  const int caller = it->second.fd;
  pending_.erase(it);
  log_[id].abandoned = true;
  Event e;
  e.kind = Event::Kind::abandon;
  e.node = log_[id].node;
  e.request = log_[id];
  notify(e);
  // The caller returns once its end is closed: after the event.
  ::close(caller);
}

// Set while this thread serves: a hook that syncs finds it serving.
static thread_local bool serving = false;

void Sim::Impl::serve() {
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
    std::recursive_mutex *first = nullptr;
    {
      std::lock_guard lock(m_);
      if (stop_) return;
      first = outer_;
    }
    // What is ready is served with the locks held, looked at anew: a thread
    // that synced may have served it meanwhile.
    std::unique_lock<std::recursive_mutex> outer;
    if (first != nullptr) outer = std::unique_lock(*first);
    std::lock_guard lock(m_);
    if (stop_) return;
    serving = true;
    serve_ready();
    serving = false;
  }
}

bool Sim::Impl::serve_ready() {
  std::vector<pollfd> fds;
  std::vector<Watch> what;
  watch_list(fds, what);
  if (::poll(fds.data(), fds.size(), 0) <= 0) return false;
  bool any = false;
  {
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
      any = any || w.kind != Watch::Kind::wake;
    }
  }
  cv_.notify_all();
  return any;
}

// ---- the interface ----

Sim::Sim() : impl_(std::make_unique<Impl>()) {}
Sim::~Sim() = default;

bool Sim::preloaded() { return true; }
std::string Sim::cannot_play(const std::vector<std::string> &) { return {}; }

const std::string &Sim::dir() const { return impl_->dir(); }
// Serves here what the drivers have seen so far, until nothing more is
// ready (a connection accepted may have closed already): the closes of a
// program that has ended are all seen when it returns.
void Sim::sync() {
  if (serving) return;
  std::recursive_mutex *first = nullptr;
  {
    std::lock_guard lock(impl_->m_);
    first = impl_->outer_;
  }
  std::unique_lock<std::recursive_mutex> outer;
  if (first != nullptr) outer = std::unique_lock(*first);
  std::lock_guard lock(impl_->m_);
  serving = true;
  while (impl_->serve_ready()) {
  }
  serving = false;
}
void Sim::on_event(std::function<void(const Event &)> hook, std::recursive_mutex *outer) {
  impl_->on_event(std::move(hook), outer);
}
void Sim::add_driver(const std::string &name) { impl_->add_driver(name); }
bool Sim::wait_opened(const std::string &name, int count, ms timeout) {
  return impl_->wait_opened(name, count, timeout);
}
std::vector<int> Sim::open_flags(const std::string &name) { return impl_->open_flags(name); }
bool Sim::wait_closed(const std::string &name, int count, ms timeout) {
  return impl_->wait_closed(name, count, timeout);
}
void Sim::hold_opens(const std::string &name) { impl_->hold_opens(name); }
void Sim::release_opens(const std::string &name) { impl_->release_opens(name); }
bool Sim::read_waits() const { return true; }

bool Sim::wait_reads(const std::string &name, int count, ms timeout) {
  return impl_->wait_reads(name, count, timeout);
}
void Sim::send_word(const std::string &name, int32_t word,
                    const std::function<void()> &while_full) {
  impl_->send_word(name, word, while_full);
}
void Sim::send_words(const std::string &name, const std::vector<int32_t> &words, size_t &sent,
                     const std::function<void()> &while_full) {
  impl_->send_words(name, words, sent, while_full);
}

void Sim::send_bytes(const std::string &name, std::string_view bytes,
                     const std::function<void()> &while_full) {
  impl_->send_bytes(name, bytes, while_full);
}
int64_t Sim::word_sent_ns(const std::string &name) const {
  std::lock_guard lock(impl_->m_);
  auto it = impl_->drivers_.find(name);
  return it == impl_->drivers_.end() ? 0 : it->second.sent_ns;
}
void Sim::set_read_mode(const std::string &name, ReadMode mode, int err) {
  impl_->set_read_mode(name, mode, err);
}
void Sim::fail_next_read(const std::string &name, int err) { impl_->fail_next_read(name, err); }
void Sim::remove_driver(const std::string &name) { impl_->remove_driver(name); }
void Sim::set_answer(const std::string &name, uint32_t request, Answer answer) {
  impl_->set_answer(name, request, answer);
}
void Sim::serve_as_usual(const std::string &name) { impl_->serve_as_usual(name); }
void Sim::hold(const std::string &name, uint32_t request, Hold how) {
  impl_->hold(name, request, how);
}
std::optional<Request> Sim::wait_request(const std::string &name, uint32_t request, ms timeout) {
  return impl_->wait_request(name, request, timeout);
}
void Sim::release(const Request &request, Answer answer) { impl_->release(request, answer); }
std::optional<Request> Sim::held_request(const std::string &name, uint32_t request) const {
  return impl_->held_request(name, request);
}
bool Sim::wait_abandoned(const Request &request, ms timeout) {
  return impl_->wait_abandoned(request, timeout);
}
std::vector<Request> Sim::requests() const { return impl_->requests(); }

// The zone is a file of the folder, formatted when first stored to, as the
// driver formats it on open.
void Sim::add_zone(const std::string &name) {
  impl_->zone_ = dir() + "/" + name;
  std::ofstream(impl_->zone_, std::ios::app);
  // The zone's driver asks before it serves a request.
  serve_as_usual(name);
}

namespace {

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

void Sim::zone_write(off_t at, std::string_view bytes) {
  Fd f{::open(impl_->zone_.c_str(), O_RDWR | O_CLOEXEC)};
  if (f.fd < 0)
    throw std::runtime_error("cannot open the zone file: " + std::string(std::strerror(errno)));
  if (lseek(f.fd, 0, SEEK_END) == 0) {
    VELLUM_INFO_T info = vlm_blank_info();
    if (pwrite(f.fd, &info, sizeof info, vlm_info_at) != sizeof info ||
        ftruncate(f.fd, vlm_zone_size) != 0)
      throw std::runtime_error("cannot format the zone file");
  }
  if (pwrite(f.fd, bytes.data(), bytes.size(), at) != static_cast<ssize_t>(bytes.size()))
    throw std::runtime_error("cannot write the zone file");
}

// Past the end of a short zone reads as zeros, as the driver reads it.
std::string Sim::zone_read(off_t at, size_t size) {
  Fd f{::open(impl_->zone_.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0)
    throw std::runtime_error("cannot open the zone file: " + std::string(std::strerror(errno)));
  std::string bytes(size, '\0');
  ssize_t n = pread(f.fd, bytes.data(), size, at);
  if (n < 0) throw std::runtime_error("cannot read the zone file");
  std::fill(bytes.begin() + n, bytes.end(), '\0');
  return bytes;
}

void Sim::steer(const std::string &name, const std::string &text) {
  std::ofstream f(dir() + "/" + name);
  f << text << (text.empty() ? "" : "\n");
  if (!f) throw std::runtime_error("cannot write " + name);
}

// The port: a pseudo-terminal whose slave is the folder's entry.
void Sim::add_port(const std::string &name) {
  Impl &i = *impl_;
  i.port_master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (i.port_master_ < 0 || grantpt(i.port_master_) != 0 || unlockpt(i.port_master_) != 0)
    throw std::runtime_error(std::string("no pseudo-terminal: ") + std::strerror(errno));
  const std::string slave_path = ptsname(i.port_master_);
  const std::string entry = dir() + "/" + name;
  i.port_state_ = entry + ".state";
  i.port_slave_ = ::open(slave_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (i.port_slave_ < 0 || symlink(slave_path.c_str(), entry.c_str()) != 0)
    throw std::runtime_error("cannot make the port at " + entry);
  // It comes up as the board's UART does: 9600 baud, hanging up on the last
  // close, no modem control.
  termios t{};
  if (tcgetattr(i.port_slave_, &t) == 0) {
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    t.c_cflag |= HUPCL | CLOCAL;
    tcsetattr(i.port_slave_, TCSANOW, &t);
  }
}

// The settings the port keeps (the pseudo-terminal drops parity and more),
// once a program has set any; the terminal's own before.
bool Sim::port_settings(termios &t) {
  if (tcgetattr(impl_->port_slave_, &t) != 0) return false;
  std::ifstream in(impl_->port_state_);
  std::map<std::string, std::string> f;
  for (std::string word; in >> word;)
    if (size_t eq = word.find('='); eq != std::string::npos)
      f[word.substr(0, eq)] = word.substr(eq + 1);
  if (f.count("cflag") == 0) return true;
  auto number = [&](const char *key) {
    return static_cast<unsigned>(std::strtoul(f[key].c_str(), nullptr, 16));
  };
  t.c_iflag = number("iflag");
  t.c_oflag = number("oflag");
  t.c_cflag = number("cflag");
  t.c_lflag = number("lflag");
  cfsetispeed(&t, number("ispeed"));
  cfsetospeed(&t, number("ospeed"));
  const std::string &cc = f["cc"];
  for (size_t i = 0; i < NCCS && 2 * i + 1 < cc.size(); ++i)
    t.c_cc[i] = static_cast<cc_t>(std::stoul(cc.substr(2 * i, 2), nullptr, 16));
  return true;
}

void Sim::port_drain(std::string &received) {
  char buf[256];
  ssize_t n;
  while ((n = ::read(impl_->port_master_, buf, sizeof buf)) > 0)
    received.append(buf, static_cast<size_t>(n));
}

size_t Sim::port_write(std::string_view bytes) {
  ssize_t n = ::write(impl_->port_master_, bytes.data(), bytes.size());
  return n > 0 ? static_cast<size_t>(n) : 0;
}

}  // namespace devsim
