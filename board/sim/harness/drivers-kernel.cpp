// The drivers of the board's kernel: the driver module's, steered through its
// control device "/dev/drvctl", whose event lines become the Sim's events.
// Absent drivers are nodes moved aside until the scenario names them; the
// module fails the opens of an unplugged one and hangs up its descriptors.
#include "drivers.h"
#include "display-kernel.h"
#include "fsync-trace.h"
#include "vlm_zone.h"
#include "words.h"

#include "../../vellum/vellum_ioctl.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <sstream>
#include <stdexcept>

namespace devsim {

namespace {

constexpr const char *kControl = "/dev/drvctl";
// Bytes the host relays between the scenario and the machine's serial port.
constexpr const char *kPortFeed = "/dev/hvc2";
// Where the first scenario of a boot keeps the port as the machine came up.
constexpr const char *kPortBooted = "/run/devsim-port-booted";
struct PortState {
  termios settings;
  int lines;
};
// Flags the kernel keeps in an open file that the caller did not give
// (O_LARGEFILE and the no-notify mode bit).
constexpr int kKernelOpenFlags = 0400000 | 040000000;

// A request's number from its name or number in an event line; 0 for neither.
uint32_t request_of(const std::string &word) {
  try {
    return request_number(word);
  } catch (const std::runtime_error &) {
    return 0;
  }
}

// The display and the camera are absent too until a scenario names them.
const std::string kFramebufferNode = "fb0";
const std::string kCameraNode = "video0";
const std::string *const kNodes[] = {&lowpower_node(), &backcar_node(), &zone_node(),
                                     &port_node(),     &kFramebufferNode, &kCameraNode};

std::string hidden(const std::string &node) { return "/dev/.hidden-" + node; }

long number(const std::map<std::string, std::string> &f, const std::string &key, long dflt = 0) {
  auto it = f.find(key);
  return it == f.end() ? dflt : std::strtol(it->second.c_str(), nullptr, 0);
}

// "RESULT [errno E] [word W]" of the control device.
std::string answer_words(const Answer &a) {
  std::string s = std::to_string(a.result);
  if (a.result == -1) s += " errno " + std::to_string(a.err != 0 ? a.err : EIO);
  if (a.word) s += " word " + hex(*a.word);
  return s;
}

// A request's result in an event line (negative: the errno) as an answer.
Answer answer_of(long result) {
  if (result < 0) return Answer{-1, static_cast<int>(-result), std::nullopt};
  return Answer{static_cast<int>(result), 0, std::nullopt};
}

}  // namespace

struct Sim::Impl {
  struct Driver {
    int opened = 0;
    std::vector<int> open_flags;
    int closed = 0;
    int reads = 0;
    int blocked = 0;  // reads asleep now
    ReadMode read_mode = ReadMode::wait;
    int64_t sent_ns = 0;  // the module's time of the last word it queued
  };

  TempFolder folder_;
  int control_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = -1;
  int feed_ = -1;
  bool stop_ = false;
  std::string partial_;
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::map<std::string, Driver> drivers_;
  std::vector<Request> log_;
  std::vector<bool> taken_;
  std::vector<bool> held_;
  // Requests that arrived and are not answered yet, oldest first.
  std::deque<uint64_t> open_requests_;
  std::map<std::pair<std::string, uint32_t>, int> releases_;  // released, answer not seen
  std::string shown_;     // the zone's bytes the control device showed
  size_t shown_len_ = 0;  // how many it shows
  uint64_t shows_ = 0;    // "zone shown" lines so far
  uint64_t sends_ = 0;    // "send" lines so far
  long sent_to_ = 0;      // how many descriptors the last one reached
  std::function<void(const Event &)> hook_;
  std::recursive_mutex *outer_ = nullptr;  // taken before m_ to deliver
  std::thread reader_;
  FsyncTrace flushes_;  // the display's fsync calls, which time its pictures

  Impl();
  ~Impl();
  void control(const std::string &line);
  void send(const std::string &name, const std::string &line, uint64_t count);
  void read_events();
  void port_as_booted();
  void deliver();
  void deliver_flushes();
  void event_line(const std::string &line);
  void zone_line(const std::vector<std::string> &w, const std::map<std::string, std::string> &f);
  void power_request(const std::vector<std::string> &w,
                     const std::map<std::string, std::string> &f);
  std::optional<uint64_t> find_open(const std::string &node, uint32_t request, long pid, bool held);
  void notify(const Event &e) {
    if (hook_) hook_(e);
  }
  void note(const std::string &node, const std::string &text) {
    Event e;
    e.kind = Event::Kind::note;
    e.node = node;
    e.text = text;
    notify(e);
  }
  bool wait_until(ms timeout, const std::function<bool()> &done) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, timeout, done);
  }
  void show(const std::string &node) {
    if (::access(hidden(node).c_str(), F_OK) == 0 &&
        ::rename(hidden(node).c_str(), ("/dev/" + node).c_str()) != 0)
      throw std::runtime_error("cannot make /dev/" + node + " present: " + std::strerror(errno));
  }
};

Sim::Impl::Impl() {
  control_ = ::open(kControl, O_RDWR | O_CLOEXEC);
  if (control_ < 0)
    throw std::runtime_error(std::string("cannot open the drivers' control device ") + kControl +
                             ": " + std::strerror(errno) + " (is the driver module loaded?)");
  if (pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // Drivers are absent until named.
  for (const std::string *node : kNodes) {
    const std::string path = "/dev/" + *node;
    if (::access(path.c_str(), F_OK) == 0) ::rename(path.c_str(), hidden(*node).c_str());
  }
  control("reset");
  // Each scenario starts on the drivers a fresh machine has, as each run of
  // the simulator does: a blank zone, the port as the machine came up.
  control("zone blank");
  port_as_booted();
  // A program's calls return once their events are delivered, with what it
  // wrote before them readable first: the transcript's order is theirs.
  control("sync on");
  reader_ = std::thread([this] { read_events(); });
}

// The port's settings and modem lines as the first scenario of the boot
// found them: saved then, put back for each later one.
void Sim::Impl::port_as_booted() {
  const std::string path = hidden(port_node());
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  PortState now{};
  if (tcgetattr(fd, &now.settings) == 0 && ::ioctl(fd, TIOCMGET, &now.lines) == 0) {
    PortState booted{};
    const int in = ::open(kPortBooted, O_RDONLY | O_CLOEXEC);
    const bool known =
        in >= 0 && ::read(in, &booted, sizeof booted) == static_cast<ssize_t>(sizeof booted);
    if (in >= 0) ::close(in);
    if (known) {
      tcsetattr(fd, TCSANOW, &booted.settings);
      ::ioctl(fd, TIOCMSET, &booted.lines);
    } else if (const int out = ::open(kPortBooted, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
               out >= 0) {
      [[maybe_unused]] ssize_t n = ::write(out, &now, sizeof now);
      ::close(out);
    }
  }
  ::close(fd);
}

Sim::Impl::~Impl() {
  {
    std::lock_guard lock(m_);
    stop_ = true;
  }
  char c = 0;
  [[maybe_unused]] ssize_t n = ::write(wake_[1], &c, 1);
  reader_.join();
  stop_camera();
  for (const std::string *node : kNodes) {
    try {
      show(*node);
    } catch (const std::runtime_error &) {
    }
  }
  if (port_ >= 0) ::close(port_);
  if (feed_ >= 0) ::close(feed_);
  ::close(control_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

void Sim::Impl::control(const std::string &line) {
  const std::string text = line + "\n";
  if (::write(control_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    throw std::runtime_error("the drivers refused \"" + line + "\": " + std::strerror(errno));
}

// Set while this thread delivers events: a hook that syncs finds them going.
static thread_local bool delivering = false;

// Called with the lock held: delivers what the log holds now.
void Sim::Impl::deliver() {
  delivering = true;
  for (;;) {
    char buf[8192];
    ssize_t n = ::read(control_, buf, sizeof buf);
    if (n <= 0) break;
    partial_.append(buf, static_cast<size_t>(n));
    size_t nl;
    while ((nl = partial_.find('\n')) != std::string::npos) {
      const std::string line = partial_.substr(0, nl);
      partial_.erase(0, nl + 1);
      event_line(line);
    }
  }
  delivering = false;
  cv_.notify_all();
}

// The reader: each event line as the module logs it, as soon as it is there.
void Sim::Impl::read_events() {
  for (;;) {
    pollfd fds[3] = {{control_, POLLIN, 0}, {wake_[0], POLLIN, 0}, {flushes_.fd(), POLLIN, 0}};
    if (::poll(fds, flushes_.fd() >= 0 ? 3 : 2, -1) < 0 && errno != EINTR) return;
    std::recursive_mutex *first = nullptr;
    {
      std::lock_guard lock(m_);
      if (stop_) return;
      first = outer_;
    }
    std::unique_lock<std::recursive_mutex> outer;
    if (first != nullptr) outer = std::unique_lock(*first);
    std::lock_guard lock(m_);
    if (stop_) return;
    if ((fds[0].revents & POLLIN) != 0) deliver();
    if ((fds[2].revents & POLLIN) != 0) deliver_flushes();
  }
}

// Called with the lock held: each fsync of the display traced so far, as the
// simulator's display notes it.
void Sim::Impl::deliver_flushes() {
  for (int64_t ns : flushes_.take("/dev/" + kFramebufferNode))
    note(kFramebufferNode, "fsync ns=" + std::to_string(ns));
}

std::optional<uint64_t> Sim::Impl::find_open(const std::string &node, uint32_t request, long pid,
                                             bool held) {
  for (uint64_t id : open_requests_) {
    const Request &r = log_[id];
    if (r.node == node && r.request == request && held_[id] == held && (pid < 0 || r.pid == pid))
      return id;
  }
  return std::nullopt;
}

// Called with the lock held.
void Sim::Impl::event_line(const std::string &line) {
  std::vector<std::string> w;
  std::map<std::string, std::string> f;
  std::istringstream in(line);
  for (std::string word; in >> word;) {
    w.push_back(word);
    if (size_t eq = word.find('='); eq != std::string::npos)
      f[word.substr(0, eq)] = word.substr(eq + 1);
  }
  if (w.size() < 2) return;
  const std::string &kind = w[0];
  const std::string &node = w[1];
  Event e;
  e.node = node;
  if (kind == "open" || kind == "close") {
    const int flags = static_cast<int>(number(f, "flags")) & ~kKernelOpenFlags;
    if (!is_power_node(node)) {
      note(node, kind == "open" ? "open flags=" + hex(static_cast<uint32_t>(flags)) : "close");
      return;
    }
    if (kind == "open" && f.count("errno") != 0) {
      note(node, "open flags=" + hex(static_cast<uint32_t>(flags)) + " errno=" + f.at("errno"));
      return;
    }
    // A descriptor hung up was counted closed then.
    if (kind == "close" && std::find(w.begin(), w.end(), "hungup") != w.end()) return;
    Driver &d = drivers_[node];
    if (kind == "open") {
      ++d.opened;
      d.open_flags.push_back(flags);
      e.kind = Event::Kind::open;
      e.flags = flags;
    } else {
      ++d.closed;
      e.kind = Event::Kind::close;
    }
    notify(e);
  } else if (kind == "hangup") {
    ++drivers_[node].closed;
    e.kind = Event::Kind::close;
    notify(e);
  } else if (kind == "read" && w.size() > 2) {
    Driver &d = drivers_[node];
    const std::string &what = w[2];
    e.kind = Event::Kind::read;
    if (what == "interrupted") {
      d.blocked = std::max(0, d.blocked - 1);
      return;
    }
    if (what == "end" && w.size() > 3 && w[3] == "waited") {
      d.blocked = std::max(0, d.blocked - 1);
      return;
    }
    if ((what.starts_with("word=") || what.starts_with("bytes=")) && d.blocked > 0) {
      // The end of a read that waited: seen when it began.
      --d.blocked;
      return;
    }
    if (what == "blocked") {
      ++d.blocked;
      e.read_mode = ReadMode::wait;
    } else if (what == "empty") {
      e.read_mode = ReadMode::nowait;
    } else if (what == "failed") {
      e.read_mode = ReadMode::fail;
      e.err = static_cast<int>(number(f, "errno"));
    } else {
      e.read_mode = d.read_mode == ReadMode::nowait ? ReadMode::nowait : ReadMode::wait;
    }
    ++d.reads;
    notify(e);
  } else if (kind == "send") {
    sent_to_ = number(f, "opens");
    if (f.count("ns") != 0) drivers_[node].sent_ns = std::strtoll(f.at("ns").c_str(), nullptr, 10);
    ++sends_;
  } else if (kind == "zone" && node == "shown") {
    shown_.clear();
    shown_len_ = static_cast<size_t>(number(f, "len"));
    ++shows_;
  } else if (kind == "zone" && node == "bytes" && w.size() > 2) {
    for (size_t i = 0; i + 1 < w[2].size(); i += 2)
      shown_.push_back(static_cast<char>(std::stoi(w[2].substr(i, 2), nullptr, 16)));
  } else if (kind == "request" && node == "vlm") {
    zone_line(w, f);
  } else if (kind == "request" || kind == "held" || kind == "answer" || kind == "interrupted") {
    power_request(w, f);
  }
}

// A zone request, as the note the simulated zone gives.
void Sim::Impl::zone_line(const std::vector<std::string> &w,
                          const std::map<std::string, std::string> &f) {
  std::string s = "request req=" + hex(w.size() > 2 ? request_of(w[2]) : 0);
  for (const char *key : {"insize", "outsize", "inwords", "data"})
    if (f.count(key) != 0) s += std::string(" ") + key + "=" + f.at(key);
  const long result = number(f, "result");
  s += result < 0 ? " result=-1 errno=" + std::to_string(-result)
                  : " result=" + std::to_string(result);
  note("vlm", s);
}

void Sim::Impl::power_request(const std::vector<std::string> &w,
                              const std::map<std::string, std::string> &f) {
  const std::string &kind = w[0];
  const std::string &node = w[1];
  if (w.size() < 3) return;
  const uint32_t request = request_of(w[2]);
  const long pid = number(f, "pid", -1);
  Event e;
  e.node = node;
  if (kind == "request") {
    Request r;
    r.id = log_.size();
    r.node = node;
    r.request = request;
    r.pid = static_cast<int>(pid);
    const bool refused = f.count("result") != 0;
    if (w.size() > 3 && w[3] == "unknown") {
      r.arg_kind = SIM_ARG_UNKNOWN;
      r.value = static_cast<uint32_t>(
          std::strtoul(f.count("arg") ? f.at("arg").c_str() : "0", nullptr, 0));
    } else if (f.count("word") != 0) {
      r.arg_kind = SIM_ARG_WORD;
      r.value = static_cast<uint32_t>(std::strtoul(f.at("word").c_str(), nullptr, 0));
    } else if (f.count("value") != 0) {
      r.arg_kind = SIM_ARG_VALUE;
      r.value = static_cast<uint32_t>(std::strtoul(f.at("value").c_str(), nullptr, 0));
    } else {
      r.arg_kind = SIM_ARG_NONE;
    }
    r.answered = refused;
    log_.push_back(r);
    taken_.push_back(false);
    held_.push_back(false);
    if (refused) {
      // Refused before it was served (not a request of this driver, a bad address).
      e.kind = Event::Kind::request;
      e.request = r;
      e.answer = answer_of(number(f, "result"));
      notify(e);
    } else {
      open_requests_.push_back(r.id);
    }
    return;
  }
  if (kind == "held") {
    std::optional<uint64_t> id = find_open(node, request, pid, false);
    if (!id) return;
    held_[*id] = true;
    e.kind = Event::Kind::request;
    e.request = log_[*id];
    e.held = true;
    notify(e);
    return;
  }
  if (kind == "interrupted") {
    std::optional<uint64_t> id = find_open(node, request, pid, true);
    if (!id) return;
    open_requests_.erase(std::find(open_requests_.begin(), open_requests_.end(), *id));
    log_[*id].abandoned = true;
    e.kind = Event::Kind::abandon;
    e.request = log_[*id];
    notify(e);
    return;
  }
  // An answer: of a released request when one was released, else of one
  // answered at once.
  int &released = releases_[{node, request}];
  std::optional<uint64_t> id;
  if (released > 0) id = find_open(node, request, -1, true);
  if (id)
    --released;
  else
    id = find_open(node, request, -1, false);
  if (!id) return;
  open_requests_.erase(std::find(open_requests_.begin(), open_requests_.end(), *id));
  Request &r = log_[*id];
  r.answered = true;
  e.kind = held_[*id] ? Event::Kind::release : Event::Kind::request;
  e.request = r;
  e.answer = answer_of(number(f, "result"));
  if (f.count("word") != 0)
    e.answer.word = static_cast<uint32_t>(std::strtoul(f.at("word").c_str(), nullptr, 0));
  else if (r.arg_kind == SIM_ARG_WORD)
    e.answer.word = r.value;
  notify(e);
}

// ---- the interface ----

Sim::Sim() : impl_(std::make_unique<Impl>()) {}
Sim::~Sim() = default;

bool Sim::preloaded() { return false; }

std::string Sim::cannot_play(const std::vector<std::string> &w) {
  const std::string cmd = w.empty() ? "" : w[0];
  if (std::string why = cannot_show(w); !why.empty()) return why;
  auto arg = [&](size_t i) { return i < w.size() ? w[i] : std::string(); };
  const std::string not_played = " is not played on the kernel";
  if (cmd == "file" && arg(1) != "vlm.refuse" && arg(1) != "vlm.positive" &&
      arg(1) != "vlm.nocount")
    return "the file " + arg(1) + not_played;
  if ((cmd == "hold" || cmd == "release") && arg(1) == "vlm")
    return cmd + " vlm" + not_played + " (its requests are served at once)";
  if (cmd == "answer" && arg(1) == "vlm" && w.size() > 4)
    return "answer vlm with errno or word" + not_played;
  if (cmd == "wait") {
    for (size_t i = 1; i + 1 < w.size(); ++i)
      if (w[i] == "open" && w[i + 1] == "ttyQV4")
        return "wait open ttyQV4" + not_played + " (the port is the kernel's own)";
  }
  return {};
}

const std::string &Sim::dir() const { return impl_->folder_.path(); }

void Sim::on_event(std::function<void(const Event &)> hook, std::recursive_mutex *outer) {
  std::lock_guard lock(impl_->m_);
  impl_->hook_ = std::move(hook);
  impl_->outer_ = outer;
}

// The caller holds the outer lock, when there is one: no other thread
// delivers meanwhile.
void Sim::sync() {
  if (delivering) return;
  std::lock_guard lock(impl_->m_);
  impl_->deliver();
  impl_->deliver_flushes();
}

void Sim::add_driver(const std::string &name) {
  impl_->show(name);
  impl_->control("plug " + name);
}

bool Sim::wait_opened(const std::string &name, int count, ms timeout) {
  return impl_->wait_until(timeout, [&] { return impl_->drivers_[name].opened >= count; });
}

std::vector<int> Sim::open_flags(const std::string &name) {
  std::lock_guard lock(impl_->m_);
  return impl_->drivers_[name].open_flags;
}

bool Sim::wait_closed(const std::string &name, int count, ms timeout) {
  return impl_->wait_until(timeout, [&] { return impl_->drivers_[name].closed >= count; });
}

void Sim::hold_opens(const std::string &) {
  throw std::runtime_error("holding opens is not played on the kernel");
}

void Sim::release_opens(const std::string &) {
  throw std::runtime_error("holding opens is not played on the kernel");
}

bool Sim::read_waits() const {
  std::lock_guard lock(impl_->m_);
  for (const auto &[name, d] : impl_->drivers_)
    if (d.blocked > 0) return true;
  return false;
}

bool Sim::wait_reads(const std::string &name, int count, ms timeout) {
  return impl_->wait_until(timeout, [&] { return impl_->drivers_[name].reads >= count; });
}

// Sends one control line of words or bytes, which the module logs as `count`
// sends, and, as the simulator does, fails when no descriptor of the node was
// open to take them.
void Sim::Impl::send(const std::string &name, const std::string &line, uint64_t count) {
  uint64_t before;
  {
    std::lock_guard lock(m_);
    before = sends_;
  }
  control(line);
  if (!wait_until(ms(2000), [&] { return sends_ >= before + count; }))
    throw std::runtime_error("the module did not log the send to " + name);
  std::lock_guard lock(m_);
  if (sent_to_ == 0) throw std::runtime_error("no program has " + name + " open");
}

void Sim::send_word(const std::string &name, int32_t word, const std::function<void()> &) {
  impl_->send(name, "send " + name + " " + std::to_string(word), 1);
}

// A burst is one control line: the module queues every word before the
// program can take the first.
void Sim::send_words(const std::string &name, const std::vector<int32_t> &words, size_t &sent,
                     const std::function<void()> &) {
  sent = 0;
  // The module takes them on one line (its CTL_MAX_ARGS).
  if (words.size() > kBurstWords)
    throw std::runtime_error("a burst takes " + std::to_string(kBurstWords) + " words at most");
  std::string line = "send " + name;
  for (int32_t word : words) line += " " + std::to_string(word);
  impl_->send(name, line, words.size());
  sent = words.size();
}

void Sim::send_bytes(const std::string &name, std::string_view bytes,
                     const std::function<void()> &) {
  // The module takes a run of 256 bytes at most.
  if (bytes.empty() || bytes.size() > 256)
    throw std::runtime_error("the kernel takes 1 to 256 bytes at once");
  std::string digits;
  for (unsigned char c : bytes) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", c);
    digits += two;
  }
  impl_->send(name, "bytes " + name + " " + digits, 1);
}

int64_t Sim::word_sent_ns(const std::string &name) const {
  std::lock_guard lock(impl_->m_);
  auto it = impl_->drivers_.find(name);
  return it == impl_->drivers_.end() ? 0 : it->second.sent_ns;
}

void Sim::set_read_mode(const std::string &name, ReadMode mode, int err) {
  {
    std::lock_guard lock(impl_->m_);
    impl_->drivers_[name].read_mode = mode;
  }
  impl_->control("reads " + name + " " +
                 (mode == ReadMode::wait     ? std::string("wait")
                  : mode == ReadMode::nowait ? std::string("nowait")
                                             : "fail " + std::to_string(err)));
}

void Sim::fail_next_read(const std::string &name, int err) {
  impl_->control("reads " + name + " fail-once " + std::to_string(err));
}

// Opens fail as for an absent driver; the descriptors open now see the end.
void Sim::remove_driver(const std::string &name) { impl_->control("unplug " + name); }

void Sim::set_answer(const std::string &name, uint32_t request, Answer answer) {
  if (name == "vlm") {
    if (answer.result == SIM_SERVE_AS_USUAL) return;
    if (answer.result < 0)
      impl_->control("fail vlm " + hex(request) + " " +
                     std::to_string(answer.err ? answer.err : EIO));
    else
      impl_->control("answer vlm " + hex(request) + " " + std::to_string(answer.result));
    return;
  }
  impl_->control("answer " + name + " " + hex(request) + " " + answer_words(answer));
}

void Sim::serve_as_usual(const std::string &) {}

void Sim::hold(const std::string &name, uint32_t request, Hold how) {
  impl_->control("hold " + name + " " + hex(request) +
                 (how == Hold::uninterruptible ? " uninterruptible" : ""));
}

std::optional<Request> Sim::wait_request(const std::string &name, uint32_t request, ms timeout) {
  std::optional<Request> found;
  impl_->wait_until(timeout, [&] {
    for (size_t i = 0; i < impl_->log_.size(); ++i) {
      if (!impl_->taken_[i] && impl_->log_[i].node == name && impl_->log_[i].request == request) {
        impl_->taken_[i] = true;
        found = impl_->log_[i];
        return true;
      }
    }
    return false;
  });
  return found;
}

void Sim::release(const Request &request, Answer answer) {
  {
    std::lock_guard lock(impl_->m_);
    if (request.id >= impl_->log_.size() || !impl_->held_[request.id] ||
        impl_->log_[request.id].answered || impl_->log_[request.id].abandoned)
      throw std::runtime_error("request " + std::to_string(request.id) + " is not held");
    ++impl_->releases_[{request.node, request.request}];
  }
  impl_->control("release " + request.node + " " + hex(request.request) + " " +
                 answer_words(answer));
  // Its answer is an event before the program sees it.
  impl_->wait_until(ms(2000), [&] {
    return impl_->log_[request.id].answered || impl_->log_[request.id].abandoned;
  });
}

std::optional<Request> Sim::held_request(const std::string &name, uint32_t request) const {
  std::lock_guard lock(impl_->m_);
  for (uint64_t id : impl_->open_requests_) {
    const Request &r = impl_->log_[id];
    if (impl_->held_[id] && r.node == name && r.request == request) return r;
  }
  return std::nullopt;
}

bool Sim::wait_abandoned(const Request &request, ms timeout) {
  return impl_->wait_until(timeout, [&] { return impl_->log_[request.id].abandoned; });
}

std::vector<Request> Sim::requests() const {
  std::lock_guard lock(impl_->m_);
  return impl_->log_;
}

void Sim::add_zone(const std::string &name) { impl_->show(name); }

namespace {

// Where an offset of the zone's layout (vlm_zone.h) lies: the control
// device's words for the part, and the part's own offset.
struct ZonePart {
  std::string words;  // "info", "value I", "binary I" or "reserved"
  off_t at;           // where the part starts
};

std::optional<ZonePart> zone_part(off_t at) {
  const off_t values_end = vlm_values_at + off_t(vlm_value_count) * 4;
  if (at < 0) return std::nullopt;
  if (at < off_t(sizeof(VELLUM_INFO_T))) return ZonePart{"info", vlm_info_at};
  if (at >= vlm_values_at && at < values_end) {
    const off_t index = (at - vlm_values_at) / 4;
    return ZonePart{"value " + std::to_string(index), vlm_values_at + index * 4};
  }
  if (at >= vlm_binaries_at && at < vlm_reserved_at) {
    const off_t index = (at - vlm_binaries_at) / vlm_binary_slot;
    return ZonePart{"binary " + std::to_string(index), vlm_binaries_at + index * vlm_binary_slot};
  }
  if (at >= vlm_reserved_at && at < vlm_zone_size) return ZonePart{"reserved", vlm_reserved_at};
  return std::nullopt;
}

}  // namespace

// Values, and an area's length word with its data, as the scenario stores them.
void Sim::zone_write(off_t at, std::string_view bytes) {
  std::optional<ZonePart> part = zone_part(at);
  if (!part || part->at != at || part->words == "info" || bytes.size() < 4)
    throw std::runtime_error("this part of the zone cannot be stored on the kernel");
  uint32_t word = 0;
  std::memcpy(&word, bytes.data(), sizeof word);
  if (part->words.starts_with("value")) {
    if (bytes.size() != 4) throw std::runtime_error("a zone value is one word");
    impl_->control("zone " + part->words + " " + hex(word));
    return;
  }
  std::string digits;
  for (unsigned char c : bytes.substr(4)) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", c);
    digits += two;
  }
  if (word != bytes.size() - 4)
    throw std::runtime_error("an area's length word must count its bytes on the kernel");
  impl_->control("zone " + part->words + (digits.empty() ? "" : " " + digits));
}

// The control device shows a part of the zone as an event of its own.
std::string Sim::zone_read(off_t at, size_t size) {
  std::optional<ZonePart> part = zone_part(at);
  if (!part) throw std::runtime_error("no such part of the zone");
  uint64_t before = 0;
  {
    std::lock_guard lock(impl_->m_);
    before = impl_->shows_;
  }
  impl_->control("zone show " + part->words);
  std::string shown;
  if (!impl_->wait_until(ms(5000), [&] {
        if (impl_->shows_ == before || impl_->shown_.size() < impl_->shown_len_) return false;
        shown = impl_->shown_;
        return true;
      }))
    throw std::runtime_error("the drivers did not show the zone");
  const size_t from = static_cast<size_t>(at - part->at);
  std::string bytes = from < shown.size() ? shown.substr(from, size) : "";
  bytes.resize(size, '\0');
  return bytes;
}

// Of the steering files the zone's refusals, results and counts are the
// module's.
void Sim::steer(const std::string &name, const std::string &text) {
  auto zone_requests = [] {
    return std::vector<uint32_t>{IOCTL_VELLUM_READ,          IOCTL_VELLUM_WRITE,
                                 IOCTL_VELLUM_READ_BINARY,   IOCTL_VELLUM_WRITE_BINARY,
                                 IOCTL_VELLUM_READ_RESERVED, IOCTL_VELLUM_WRITE_RESERVED,
                                 IOCTL_VELLUM_READ_INFO,     IOCTL_VELLUM_FLUSH};
  };
  if (name == "fb0.mode") {
    impl_->show(kFramebufferNode);
    show_display(text);
    return;
  }
  if (name == "video0.mode") {
    impl_->show(kCameraNode);
    set_camera(text);
    return;
  }
  if (name == "vlm.nocount") {
    impl_->control("count vlm off");
    return;
  }
  if (name == "vlm.positive") {
    const long n = std::strtol(text.c_str(), nullptr, 10);
    for (uint32_t r : zone_requests())
      impl_->control("answer vlm " + hex(r) + " " + std::to_string(n));
    return;
  }
  if (name != "vlm.refuse")
    throw std::runtime_error("the file " + name + " is not played on the kernel");
  std::vector<uint32_t> refused;
  std::istringstream in(text);
  for (std::string word; in >> word;)
    refused.push_back(static_cast<uint32_t>(std::strtoul(word.c_str(), nullptr, 16)));
  if (refused.empty()) refused = zone_requests();
  for (uint32_t r : refused) impl_->control("fail vlm " + hex(r) + " " + std::to_string(EIO));
}

// The port is the machine's serial port; what it sends and what it is sent
// pass through the host, over a console of their own when there is one.
void Sim::add_port(const std::string &name) {
  impl_->show(name);
  impl_->port_ = ::open(("/dev/" + name).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (impl_->port_ < 0)
    throw std::runtime_error("cannot open /dev/" + name + ": " + std::strerror(errno));
  impl_->feed_ = ::open(kPortFeed, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (impl_->feed_ >= 0) {
    termios t{};
    if (tcgetattr(impl_->feed_, &t) == 0) {
      cfmakeraw(&t);
      tcsetattr(impl_->feed_, TCSANOW, &t);
    }
  }
}

bool Sim::port_settings(termios &t) { return tcgetattr(impl_->port_, &t) == 0; }

void Sim::port_drain(std::string &received) {
  if (impl_->feed_ < 0) return;
  char buf[256];
  ssize_t n;
  while ((n = ::read(impl_->feed_, buf, sizeof buf)) > 0)
    received.append(buf, static_cast<size_t>(n));
}

size_t Sim::port_write(std::string_view bytes) {
  if (impl_->feed_ < 0) return 0;
  ssize_t n = ::write(impl_->feed_, bytes.data(), bytes.size());
  return n > 0 ? static_cast<size_t>(n) : 0;
}

}  // namespace devsim
