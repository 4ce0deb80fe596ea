#include "player.h"

#include "../../monitors/camera_power.h"
#include "../vlm_zone.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace devsim {

namespace {

using std::chrono::milliseconds;

struct Named {
  uint32_t number;
  const char *name;
};

#define NAMED(request) \
  { request, #request }
// Every request of the simulated drivers, by the name the programs use.
constexpr Named request_names[] = {
    NAMED(IOCTL_ZEP_NOTIFY_APP_READY),
    NAMED(IOCTL_ZEP_NOTIFY_ARM2_STOP),
    NAMED(IOCTL_ZEP_NOTIFY_ARM2_BUFF_MEMSET),
    NAMED(IOCTL_BC_GPIOINIT),
    NAMED(IOCTL_ZEP_OUTOF_READ),
    NAMED(LOWPOWER_OUTOF_READ),
    NAMED(IOCTL_VELLUM_READ),
    NAMED(IOCTL_VELLUM_WRITE),
    NAMED(IOCTL_VELLUM_READ_BINARY),
    NAMED(IOCTL_VELLUM_WRITE_BINARY),
    NAMED(IOCTL_VELLUM_READ_RESERVED),
    NAMED(IOCTL_VELLUM_WRITE_RESERVED),
    NAMED(IOCTL_VELLUM_READ_INFO),
    NAMED(IOCTL_VELLUM_FLUSH),
};
#undef NAMED

// Open flags that mean the same on the board and on this machine.
constexpr Named open_flag_names[] = {
    {O_CREAT, "O_CREAT"}, {O_EXCL, "O_EXCL"},     {O_NOCTTY, "O_NOCTTY"},
    {O_TRUNC, "O_TRUNC"}, {O_APPEND, "O_APPEND"}, {O_NONBLOCK, "O_NONBLOCK"},
    {O_DSYNC, "O_DSYNC"}, {O_ASYNC, "O_ASYNC"},   {O_CLOEXEC, "O_CLOEXEC"},
};

const char *const power_nodes[] = {"low_power", "backcardrv"};
const char *const zone_entry = "vlm";
const char *const port_entry = "ttyQV4";

std::string hex(uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
  return buf;
}

std::string request_text(uint32_t number) {
  for (const Named &n : request_names)
    if (n.number == number) return std::string(n.name) + " (" + hex(number) + ")";
  return "request " + hex(number);
}

std::string errno_text(int err) {
  const char *name = strerrorname_np(err);
  return "errno " + std::to_string(err) + (name != nullptr ? std::string(" (") + name + ")" : "");
}

// Names of the signals below the real-time ones, numbered as on the board.
constexpr const char *signal_names[32] = {
    nullptr,     "SIGHUP",  "SIGINT",    "SIGQUIT", "SIGILL",   "SIGTRAP", "SIGABRT", "SIGBUS",
    "SIGFPE",    "SIGKILL", "SIGUSR1",   "SIGSEGV", "SIGUSR2",  "SIGPIPE", "SIGALRM", "SIGTERM",
    "SIGSTKFLT", "SIGCHLD", "SIGCONT",   "SIGSTOP", "SIGTSTP",  "SIGTTIN", "SIGTTOU", "SIGURG",
    "SIGXCPU",   "SIGXFSZ", "SIGVTALRM", "SIGPROF", "SIGWINCH", "SIGIO",   "SIGPWR",  "SIGSYS"};

std::string signal_text(int sig) {
  const char *name = sig > 0 && sig < 32 ? signal_names[sig] : nullptr;
  return std::to_string(sig) + (name != nullptr ? std::string(" (") + name + ")" : "");
}

std::string flags_text(int flags) {
  const char *access[] = {"O_RDONLY", "O_WRONLY", "O_RDWR", "O_ACCMODE"};
  std::string names = access[flags & O_ACCMODE];
  int rest = flags & ~O_ACCMODE;
  for (const Named &n : open_flag_names) {
    if ((rest & static_cast<int>(n.number)) == static_cast<int>(n.number)) {
      names += std::string("|") + n.name;
      rest &= ~static_cast<int>(n.number);
    }
  }
  if (rest != 0) names += "|" + hex(static_cast<unsigned>(rest));
  return "flags " + hex(static_cast<unsigned>(flags)) + " (" + names + ")";
}

std::string answer_text(const Answer &a) {
  std::string s = "-> " + std::to_string(a.result);
  if (a.result == -1) s += " " + errno_text(a.err);
  if (a.word) s += ", word " + hex(*a.word);
  return s;
}

std::string argument_text(const Request &r) {
  switch (r.arg_kind) {
    case SIM_ARG_NONE:
      return "no argument";
    case SIM_ARG_VALUE:
      return "value " + std::to_string(r.value);
    case SIM_ARG_WORD:
      return "word " + hex(r.value);
    default:
      return "argument " + hex(r.value) + ", not a request of this driver";
  }
}

std::string event_text(const Event &e) {
  switch (e.kind) {
    case Event::Kind::open:
      return "open, " + flags_text(e.flags);
    case Event::Kind::close:
      return "closed";
    case Event::Kind::read:
      if (e.read_mode == ReadMode::wait) return "read, waits for a word";
      if (e.read_mode == ReadMode::nowait) return "read, returns at once";
      return "read, fails with " + errno_text(e.err);
    case Event::Kind::request:
      return request_text(e.request.request) + ", " + argument_text(e.request) + " " +
             (e.held ? std::string("-> held") : answer_text(e.answer));
    case Event::Kind::release:
      return request_text(e.request.request) + " released " + answer_text(e.answer);
    case Event::Kind::abandon:
      return request_text(e.request.request) + " given up by the caller (a signal)";
  }
  return {};
}

long long number(const std::string &text) {
  char *end = nullptr;
  errno = 0;
  long long v = std::strtoll(text.c_str(), &end, 0);
  if (text.empty() || *end != '\0' || errno != 0) throw std::runtime_error("not a number: " + text);
  return v;
}

bool is_number(const std::string &text) {
  char *end = nullptr;
  std::strtod(text.c_str(), &end);
  return !text.empty() && *end == '\0';
}

// One byte written as two hex digits (or one).
unsigned char hex_byte(const std::string &text) {
  char *end = nullptr;
  unsigned long v = std::strtoul(text.c_str(), &end, 16);
  if (text.empty() || text.size() > 2 || *end != '\0' || v > 0xff)
    throw std::runtime_error("not a byte in hex: " + text);
  return static_cast<unsigned char>(v);
}

milliseconds seconds(const std::string &text) {
  char *end = nullptr;
  double s = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || s < 0)
    throw std::runtime_error("not a time in seconds: " + text);
  return milliseconds(static_cast<long long>(s * 1000));
}

uint32_t request_number(const std::string &text) {
  for (const Named &n : request_names)
    if (text == n.name) return n.number;
  if (is_number(text)) return static_cast<uint32_t>(number(text));
  throw std::runtime_error("unknown request: " + text);
}

int signal_number(const std::string &text) {
  if (is_number(text)) return static_cast<int>(number(text));
  for (int sig = 1; sig < 32; ++sig)
    if (text == signal_names[sig]) return sig;
  throw std::runtime_error("unknown signal: " + text);
}

int errno_number(const std::string &text) {
  if (is_number(text)) return static_cast<int>(number(text));
  for (int err = 1; err < 134; ++err) {
    const char *name = strerrorname_np(err);
    if (name != nullptr && text == name) return err;
  }
  throw std::runtime_error("unknown errno: " + text);
}

bool is_power_node(const std::string &node) {
  return std::find(std::begin(power_nodes), std::end(power_nodes), node) != std::end(power_nodes);
}

void need_power_node(const std::string &node) {
  if (!is_power_node(node))
    throw std::runtime_error("not a driver devsim plays: " + node + " (low_power or backcardrv)");
}

void need_args(const std::vector<std::string> &words, size_t at_least) {
  if (words.size() < at_least) throw std::runtime_error("too few arguments for " + words[0]);
}

// What follows the first `tokens` words of `line` and the blank after them,
// as written; a text in double quotes loses the quotes.
std::string rest_of(const std::string &line, size_t tokens) {
  size_t at = 0;
  for (size_t i = 0; i < tokens; ++i) {
    at = line.find_first_not_of(" \t", at);
    at = line.find_first_of(" \t", at);
    if (at == std::string::npos) return {};
  }
  std::string rest = line.substr(at + 1);
  if (rest.size() >= 2 && rest.front() == '"' && rest.back() == '"')
    rest = rest.substr(1, rest.size() - 2);
  return rest;
}

// An answer's RESULT [errno E] [word W], from `words[at]` on.
Answer answer_from(const std::vector<std::string> &words, size_t at) {
  Answer a;
  if (at < words.size()) a.result = static_cast<int>(number(words[at++]));
  while (at + 1 < words.size()) {
    if (words[at] == "errno")
      a.err = errno_number(words[at + 1]);
    else if (words[at] == "word")
      a.word = static_cast<uint32_t>(number(words[at + 1]));
    else
      throw std::runtime_error("expected errno or word, not " + words[at]);
    at += 2;
  }
  if (at != words.size()) throw std::runtime_error("missing value after " + words[at]);
  if (a.result == -1 && a.err == 0) a.err = EIO;
  return a;
}

std::string speed_text(speed_t s) {
  const struct {
    speed_t code;
    int baud;
  } speeds[] = {{B0, 0},           {B1200, 1200},     {B2400, 2400},     {B4800, 4800},
                {B9600, 9600},     {B19200, 19200},   {B38400, 38400},   {B57600, 57600},
                {B115200, 115200}, {B230400, 230400}, {B460800, 460800}, {B921600, 921600}};
  for (const auto &sp : speeds)
    if (sp.code == s) return std::to_string(sp.baud);
  return "code " + hex(s);
}

std::string settings_text(const termios &t) {
  std::string s = "speed " + speed_text(cfgetispeed(&t)) + "/" + speed_text(cfgetospeed(&t));
  const char *sizes[] = {"cs5", "cs6", "cs7", "cs8"};
  s += std::string(" ") + sizes[(t.c_cflag & CSIZE) / CS6];
  const struct {
    const tcflag_t *field;
    tcflag_t bit;
    const char *name;
  } bits[] = {
      {&t.c_cflag, PARENB, "parenb"}, {&t.c_cflag, CSTOPB, "cstopb"},
      {&t.c_cflag, CREAD, "cread"},   {&t.c_cflag, CLOCAL, "clocal"},
      {&t.c_cflag, HUPCL, "hupcl"},   {&t.c_cflag, CRTSCTS, "crtscts"},
      {&t.c_oflag, OPOST, "opost"},   {&t.c_lflag, ISIG, "isig"},
      {&t.c_lflag, ICANON, "icanon"}, {&t.c_lflag, ECHO, "echo"},
      {&t.c_lflag, IEXTEN, "iexten"}, {&t.c_iflag, BRKINT, "brkint"},
      {&t.c_iflag, INPCK, "inpck"},   {&t.c_iflag, ISTRIP, "istrip"},
      {&t.c_iflag, ICRNL, "icrnl"},   {&t.c_iflag, IXON, "ixon"},
  };
  for (const auto &b : bits) s += std::string(" ") + ((*b.field & b.bit) != 0 ? "" : "-") + b.name;
  s += " vmin " + std::to_string(t.c_cc[VMIN]) + " vtime " + std::to_string(t.c_cc[VTIME]);
  return s;
}

// The lines of a file, or none when it is missing.
std::vector<std::string> file_lines(const std::string &path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// One line of the zone's request log, for the transcript.
std::string zone_log_text(const std::string &line) {
  std::istringstream in(line);
  std::map<std::string, std::string> f;
  for (std::string token; in >> token;) {
    size_t eq = token.find('=');
    if (eq != std::string::npos) f[token.substr(0, eq)] = token.substr(eq + 1);
  }
  std::string s = request_text(static_cast<uint32_t>(std::stoul(f["req"], nullptr, 0)));
  s += ", in " + f["insize"] + " bytes";
  if (!f["inwords"].empty()) s += " (" + f["inwords"] + ")";
  s += ", out " + f["outsize"] + " bytes -> " + f["result"];
  if (f.count("errno") != 0) s += " " + errno_text(std::stoi(f["errno"]));
  return s;
}

}  // namespace

// The serial port: a pseudo-terminal whose slave is the folder's entry.
// devsim keeps the slave open too, so the settings outlive the program.
struct Player::Port {
  int master = -1;
  int slave = -1;

  explicit Port(const std::string &entry) {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
      throw std::runtime_error(std::string("no pseudo-terminal: ") + std::strerror(errno));
    const std::string slave_path = ptsname(master);
    slave = ::open(slave_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0 || symlink(slave_path.c_str(), entry.c_str()) != 0)
      throw std::runtime_error("cannot make the port at " + entry);
  }
  ~Port() {
    if (slave >= 0) ::close(slave);
    if (master >= 0) ::close(master);
  }
};

Player::Player(const Target &target) : target_(target), t0_(std::chrono::steady_clock::now()) {
  sim_.on_event([this](const Event &e) { event(e.node, event_text(e)); });
}

Player::~Player() = default;

void Player::event(const std::string &key, const std::string &text) {
  double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0_).count();
  std::lock_guard lock(print_);
  std::fprintf(stdout, "@%.3f %s: %s\n", t, key.c_str(), text.c_str());
  std::fflush(stdout);
}

void Player::print_line(bool err, const std::string &line) {
  std::lock_guard lock(print_);
  FILE *f = err ? stderr : stdout;
  std::fwrite(line.data(), 1, line.size(), f);
  std::fflush(f);
}

void Player::output(bool err, std::string_view chunk) {
  std::string &partial = partial_[err ? 1 : 0];
  partial.append(chunk);
  size_t nl;
  while ((nl = partial.find('\n')) != std::string::npos) {
    std::string line = partial.substr(0, nl + 1);
    partial.erase(0, nl + 1);
    if (!err) lines_.push_back(line.substr(0, nl));
    // What the drivers recorded in files happened before the program said
    // anything about it.
    watch_files();
    print_line(err, line);
  }
}

void Player::finish_output() {
  watch_files();
  for (int i = 0; i < 2; ++i) {
    if (partial_[i].empty()) continue;
    if (i == 0) lines_.push_back(partial_[i]);
    print_line(i == 1, partial_[i] + "\n");
    partial_[i].clear();
  }
}

Program &Player::program() {
  if (!program_) throw std::runtime_error("the program has not been started");
  return *program_;
}

void Player::watch_files() {
  if (zone_) {
    std::vector<std::string> log = file_lines(sim_.dir() + "/" + zone_entry + ".log");
    for (; zone_log_seen_ < log.size(); ++zone_log_seen_)
      event(zone_entry, zone_log_text(log[zone_log_seen_]));
  }
  if (port_) {
    std::vector<std::string> opens = file_lines(sim_.dir() + "/" + port_entry + ".opens");
    for (; port_opens_seen_ < opens.size(); ++port_opens_seen_) {
      const std::string &l = opens[port_opens_seen_];
      int flags = static_cast<int>(std::stol(l.substr(l.find('=') + 1), nullptr, 16));
      event(port_entry, "open, " + flags_text(flags));
    }
  }
}

void Player::note_end() {
  if (!program_ || end_noted_ || program_->running()) return;
  end_noted_ = true;
  program_->wait(milliseconds(2000));  // the rest of its output
  finish_output();
  watch_files();
  int status = program_->end_status();
  event("program", status >= 128 ? "ended by signal " + signal_text(status - 128)
                                 : "exited with status " + std::to_string(status));
}

void Player::tick(milliseconds slice) {
  if (program_ && !end_noted_)
    program_->pump(slice);
  else
    std::this_thread::sleep_for(slice);
  watch_files();
  note_end();
}

template <typename F>
bool Player::until(milliseconds timeout, F done) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    tick(milliseconds(10));
  }
}

// Every descriptor of the power drivers is closed once the program has ended.
void Player::wait_closes() {
  for (const std::string &node : power_drivers_)
    sim_.wait_closed(node, static_cast<int>(sim_.open_flags(node).size()), milliseconds(2000));
}

void Player::start(const std::vector<std::string> &args) {
  if (program_) throw std::runtime_error("the program has been started already");
  program_ = std::make_unique<Program>(target_, sim_, args, env_, sigpending_);
  program_->on_output([this](bool err, std::string_view chunk) { output(err, chunk); });
}

void Player::wait(const std::vector<std::string> &words, const std::string &line) {
  size_t at = 1;
  milliseconds timeout = timeout_;
  if (at < words.size() && is_number(words[at])) timeout = seconds(words[at++]);
  if (at >= words.size()) throw std::runtime_error("wait for what?");
  const std::string what = words[at++];
  auto count_at = [&](size_t i) {
    return i < words.size() ? static_cast<int>(number(words[i])) : 1;
  };
  auto timed_out = [&](const std::string &for_what) {
    char after[32];
    std::snprintf(after, sizeof after, "%g", static_cast<double>(timeout.count()) / 1000);
    return std::runtime_error(std::string("timed out after ") + after + " s waiting for " +
                              for_what);
  };

  if (what == "line") {
    const std::string text = rest_of(line, at);
    bool found = until(timeout, [&] {
      auto it = std::find(lines_.begin() + static_cast<long>(next_line_), lines_.end(), text);
      if (it == lines_.end()) return false;
      next_line_ = static_cast<size_t>(it - lines_.begin()) + 1;
      return true;
    });
    if (!found) throw timed_out("the line \"" + text + "\"");
  } else if (what == "request") {
    need_args(words, at + 2);
    const std::string node = words[at];
    need_power_node(node);
    uint32_t request = request_number(words[at + 1]);
    bool found = until(
        timeout, [&] { return sim_.wait_request(node, request, milliseconds(0)).has_value(); });
    if (!found) throw timed_out(request_text(request) + " on " + node);
  } else if (what == "open" || what == "close" || what == "read") {
    need_args(words, at + 1);
    const std::string node = words[at];
    int count = count_at(at + 1);
    bool found;
    if (node == port_entry && what == "open") {
      found = until(timeout, [&] { return port_opens_seen_ >= static_cast<size_t>(count); });
    } else {
      need_power_node(node);
      found = until(timeout, [&] {
        if (what == "open") return sim_.wait_opened(node, count, milliseconds(0));
        if (what == "close") return sim_.wait_closed(node, count, milliseconds(0));
        return sim_.wait_reads(node, count, milliseconds(0));
      });
    }
    if (!found) throw timed_out(what + " " + std::to_string(count) + " of " + node);
  } else if (what == "blocked") {
    Program &p = program();
    // Checked in short slices so that the output keeps flowing.
    bool found = until(timeout, [&] { return p.wait_blocked_in_read(milliseconds(0)); });
    if (!found) throw timed_out("the program to block in a read");
  } else if (what == "exit") {
    program();
    if (!until(timeout, [&] { return end_noted_; })) throw timed_out("the program to end");
    if (at < words.size()) {
      int want = static_cast<int>(number(words[at]));
      if (program_->end_status() != want)
        throw std::runtime_error("the program ended with status " +
                                 std::to_string(program_->end_status()) + ", not " + words[at]);
    }
  } else {
    throw std::runtime_error("unknown wait: " + what);
  }
}

void Player::zone(const std::vector<std::string> &words) {
  need_args(words, 2);
  const std::string path = sim_.dir() + "/" + zone_entry;
  if (!zone_) throw std::runtime_error("no zone: say \"driver vlm\" first");
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0)
    throw std::runtime_error("cannot open the zone file: " + std::string(std::strerror(errno)));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // Past the end of a short zone reads as zeros, as the driver reads it.
  auto read_at = [&](off_t at, void *buf, size_t size) {
    ssize_t n = pread(fd, buf, size, at);
    if (n < 0) throw std::runtime_error("cannot read the zone file");
    std::memset(static_cast<char *>(buf) + n, 0, size - static_cast<size_t>(n));
  };
  auto word_at = [&](off_t at) {
    u32 v = 0;
    read_at(at, &v, sizeof v);
    return v;
  };
  auto write_at = [&](off_t at, const void *buf, size_t size) {
    // A blank zone is formatted first, as the driver does on open.
    if (lseek(fd, 0, SEEK_END) == 0) {
      VELLUM_INFO_T info = vlm_blank_info();
      if (pwrite(fd, &info, sizeof info, vlm_info_at) != sizeof info ||
          ftruncate(fd, vlm_zone_size) != 0)
        throw std::runtime_error("cannot format the zone file");
    }
    if (pwrite(fd, buf, size, at) != static_cast<ssize_t>(size))
      throw std::runtime_error("cannot write the zone file");
  };
  auto index_at = [&](size_t i, u32 count, const char *what) {
    need_args(words, i + 1);
    u32 index = static_cast<u32>(number(words[i]));
    if (index >= count) throw std::runtime_error(std::string("no such ") + what + ": " + words[i]);
    return index;
  };
  // A binary record's slot, or the reserved area, and how much it holds.
  struct Area {
    off_t at;
    u32 limit;
    std::string name;
  };
  auto area_at = [&](size_t i) {
    need_args(words, i + 1);
    if (words[i] == "reserved") return Area{vlm_reserved_at, vlm_reserved_size, "reserved area"};
    if (words[i] != "binary") throw std::runtime_error("unknown zone command");
    u32 index = index_at(i + 1, vlm_binary_count, "binary record");
    return Area{vlm_binaries_at + off_t(index) * vlm_binary_slot, vlm_binary_size,
                "binary " + std::to_string(index)};
  };
  auto bytes_text = [](const std::string &bytes) {
    std::string s = std::to_string(bytes.size()) + (bytes.size() == 1 ? " byte" : " bytes");
    if (!bytes.empty()) s += ":";
    for (unsigned char c : bytes) {
      char b[4];
      std::snprintf(b, sizeof b, " %02x", c);
      s += b;
    }
    return s;
  };

  if (words[1] == "value") {
    need_args(words, 4);
    u32 index = index_at(2, vlm_value_count, "value index");
    u32 value = static_cast<u32>(number(words[3]));
    write_at(vlm_values_at + off_t(index) * 4, &value, sizeof value);
    event(zone_entry, "value " + hex(index) + " set to " + hex(value));
  } else if (words[1] == "binary" || words[1] == "reserved") {
    const Area area = area_at(1);
    std::string bytes;
    for (size_t i = words[1] == "binary" ? 3 : 2; i < words.size(); ++i)
      bytes.push_back(static_cast<char>(hex_byte(words[i])));
    if (bytes.size() > area.limit)
      throw std::runtime_error("the " + area.name + " holds at most " + std::to_string(area.limit) +
                               " bytes");
    u32 length = static_cast<u32>(bytes.size());
    write_at(area.at, &length, sizeof length);
    if (!bytes.empty()) write_at(area.at + 4, bytes.data(), bytes.size());
    event(zone_entry, area.name + " set to " + bytes_text(bytes));
  } else if (words[1] == "dump") {
    need_args(words, 3);
    const std::string &what = words[2];
    if (words.size() > (what == "value" || what == "binary" ? 4u : 3u))
      throw std::runtime_error("too many arguments for zone dump " + what);
    if (what == "info") {
      std::string s = "info";
      for (int i = 0; i < 9; ++i) s += " " + std::to_string(word_at(vlm_info_at + 4 * i));
      event(zone_entry, s);
    } else if (what == "value") {
      u32 index = index_at(3, vlm_value_count, "value index");
      event(zone_entry,
            "value " + hex(index) + " is " + hex(word_at(vlm_values_at + off_t(index) * 4)));
    } else {
      const Area area = area_at(2);
      // A damaged length word shows no more than the area holds.
      u32 length = std::min(word_at(area.at), area.limit);
      std::string bytes(length, '\0');
      if (length > 0) read_at(area.at + 4, bytes.data(), length);
      event(zone_entry, area.name + " holds " + bytes_text(bytes));
    }
  } else {
    throw std::runtime_error("unknown zone command");
  }
}

void Player::port(const std::vector<std::string> &words) {
  need_args(words, 2);
  if (!port_) throw std::runtime_error("no port: say \"driver ttyQV4\" first");
  if (words[1] == "settings") {
    termios t{};
    if (tcgetattr(port_->slave, &t) != 0) throw std::runtime_error("cannot read the port settings");
    event(port_entry, "settings " + settings_text(t));
  } else if (words[1] == "received") {
    need_args(words, 3);
    size_t want = static_cast<size_t>(number(words[2]));
    std::string got;
    auto read_some = [&] {
      char buf[256];
      ssize_t n;
      while ((n = ::read(port_->master, buf, sizeof buf)) > 0)
        got.append(buf, static_cast<size_t>(n));
      return got.size() >= want;
    };
    until(timeout_, read_some);
    until(kQuietTime, [&] {
      read_some();
      return false;
    });  // nothing more may come
    std::string s = std::to_string(got.size()) + " bytes:";
    for (unsigned char c : got) {
      char b[4];
      std::snprintf(b, sizeof b, " %02x", c);
      s += b;
    }
    event(port_entry, "received " + s);
    if (got.size() != want)
      throw std::runtime_error("the port received " + std::to_string(got.size()) + " bytes, not " +
                               std::to_string(want));
  } else {
    throw std::runtime_error("unknown port command");
  }
}

void Player::expect(const std::vector<std::string> &words) {
  need_args(words, 2);
  Program &p = program();
  if (words[1] == "running") {
    if (!p.running()) throw std::runtime_error("the program is not running");
    return;
  }
  if (words[1] != "caught" && words[1] != "ignored") throw std::runtime_error("unknown expect");
  need_args(words, 3);
  const bool caught = words[1] == "caught";
  const std::set<int> have = caught ? p.caught_signals() : p.ignored_signals();
  for (size_t i = 2; i < words.size(); ++i) {
    int sig = signal_number(words[i]);
    if (have.count(sig) == 0)
      throw std::runtime_error("signal " + signal_text(sig) + " is not " + words[1]);
    event("program", "signal " + signal_text(sig) + " " + words[1]);
  }
}

void Player::step(const std::vector<std::string> &words, const std::string &line) {
  const std::string &cmd = words[0];
  if (cmd == "driver") {
    need_args(words, 2);
    for (size_t i = 1; i < words.size(); ++i) {
      const std::string &node = words[i];
      if (is_power_node(node)) {
        sim_.add_driver(node);
        power_drivers_.push_back(node);
      } else if (node == zone_entry) {
        std::ofstream(sim_.dir() + "/" + zone_entry, std::ios::app);
        // The zone driver logs its requests, so that each shows as an event.
        std::ofstream(sim_.dir() + "/" + zone_entry + ".log", std::ios::app);
        zone_ = true;
      } else if (node == port_entry) {
        port_ = std::make_unique<Port>(sim_.dir() + "/" + port_entry);
      } else {
        throw std::runtime_error("no such driver: " + node);
      }
    }
  } else if (cmd == "file") {
    need_args(words, 2);
    if (words[1].find('/') != std::string::npos)
      throw std::runtime_error("a file of the folder, please");
    const std::string text = rest_of(line, 2);
    std::ofstream(sim_.dir() + "/" + words[1]) << text << (text.empty() ? "" : "\n");
  } else if (cmd == "env") {
    need_args(words, 2);
    if (program_) throw std::runtime_error("env must come before start");
    env_.push_back(rest_of(line, 1));
  } else if (cmd == "limit") {
    need_args(words, 3);
    if (words[1] != "sigpending") throw std::runtime_error("unknown limit: " + words[1]);
    if (program_) throw std::runtime_error("limit must come before start");
    sigpending_ = static_cast<long>(number(words[2]));
  } else if (cmd == "start") {
    start(std::vector<std::string>(words.begin() + 1, words.end()));
  } else if (cmd == "send" || cmd == "send-bytes") {
    need_args(words, 3);
    need_power_node(words[1]);
    if (cmd == "send") {
      for (size_t i = 2; i < words.size(); ++i) {
        int32_t word = static_cast<int32_t>(number(words[i]));
        event(words[1], "word " + std::to_string(word) + " sent");
        sim_.send_word(words[1], word);
      }
    } else {
      std::string bytes;
      for (size_t i = 2; i < words.size(); ++i)
        bytes.push_back(static_cast<char>(hex_byte(words[i])));
      event(words[1], std::to_string(bytes.size()) + " bytes sent");
      sim_.send_bytes(words[1], bytes);
    }
  } else if (cmd == "reads") {
    need_args(words, 3);
    need_power_node(words[1]);
    const std::string &how = words[2];
    if (how == "wait")
      sim_.set_read_mode(words[1], ReadMode::wait);
    else if (how == "nowait")
      sim_.set_read_mode(words[1], ReadMode::nowait);
    else if (how == "fail")
      sim_.set_read_mode(words[1], ReadMode::fail, words.size() > 3 ? errno_number(words[3]) : EIO);
    else
      throw std::runtime_error("reads wait, nowait or fail, not " + how);
  } else if (cmd == "answer" || cmd == "fail") {
    need_args(words, cmd == "answer" ? 4 : 3);
    need_power_node(words[1]);
    Answer a;
    if (cmd == "answer") {
      a = answer_from(words, 3);
    } else {
      a = Answer{-1, words.size() > 3 ? errno_number(words[3]) : EIO, std::nullopt};
    }
    sim_.set_answer(words[1], request_number(words[2]), a);
  } else if (cmd == "hold") {
    need_args(words, 3);
    need_power_node(words[1]);
    Hold how = Hold::interruptible;
    if (words.size() > 3) {
      if (words[3] != "uninterruptible")
        throw std::runtime_error("hold ... uninterruptible, not " + words[3]);
      how = Hold::uninterruptible;
    }
    sim_.hold(words[1], request_number(words[2]), how);
  } else if (cmd == "release") {
    need_args(words, 3);
    need_power_node(words[1]);
    uint32_t request = request_number(words[2]);
    std::optional<Request> held = sim_.held_request(words[1], request);
    if (!held) throw std::runtime_error("no " + request_text(request) + " is held on " + words[1]);
    sim_.release(*held, answer_from(words, 3));
  } else if (cmd == "timeout") {
    need_args(words, 2);
    timeout_ = seconds(words[1]);
  } else if (cmd == "wait") {
    wait(words, line);
  } else if (cmd == "sleep") {
    need_args(words, 2);
    until(seconds(words[1]), [] { return false; });
  } else if (cmd == "signal") {
    need_args(words, 2);
    int sig = signal_number(words[1]);
    Program &p = program();
    if (!p.running()) throw std::runtime_error("the program has ended");
    event("devsim", "signal " + signal_text(sig) + " sent");
    p.signal(sig);
  } else if (cmd == "expect") {
    expect(words);
  } else if (cmd == "zone") {
    zone(words);
  } else if (cmd == "port") {
    port(words);
  } else if (cmd == "stop") {
    Program &p = program();
    tick(milliseconds(0));
    if (!p.running() || end_noted_) throw std::runtime_error("the program has ended already");
    event("program", "stopped");
    p.kill();
    finish_output();
    end_noted_ = true;
    stopped_ = true;
  } else {
    throw std::runtime_error("unknown command: " + cmd);
  }
}

int Player::play(std::istream &in, const std::string &name) {
  int lineno = 0;
  auto failed = [&](const std::string &where, const std::string &why) {
    if (program_ && !end_noted_) program_->kill();
    finish_output();
    std::lock_guard lock(print_);
    std::fprintf(stderr, "devsim: %s:%s: %s\n", name.c_str(), where.c_str(), why.c_str());
    return kStepFailed;
  };
  for (std::string line; std::getline(in, line);) {
    ++lineno;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream split(line);
    std::vector<std::string> words;
    for (std::string w; split >> w;) words.push_back(w);
    if (words.empty() || words[0][0] == '#') continue;
    try {
      step(words, line);
    } catch (const std::exception &e) {
      return failed(std::to_string(lineno), e.what());
    }
  }
  const std::string end = std::to_string(lineno) + " (end)";
  if (!program_) return failed(end, "the scenario never starts the program");
  if (!stopped_ && !until(timeout_, [&] { return end_noted_; }))
    return failed(end, "the program is still running at the end of the scenario");
  wait_closes();
  return stopped_ ? 0 : program_->end_status();
}

}  // namespace devsim
