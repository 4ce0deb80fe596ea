#include "player.h"

#include "../sim.h"
#include "../vlm_zone.h"
#include "words.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace devsim {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

namespace {

volatile sig_atomic_t pending_signal = 0;

// How long the program's group has after SIGTERM before SIGKILL.
constexpr milliseconds kGrace = 500ms;
// How deep `include` may nest.
constexpr int kMaxInclude = 8;
// The longest pattern `wait match` takes, and how much of a line it sees.
constexpr size_t kMaxPattern = 1000;
constexpr size_t kMaxMatched = 4096;
// The most a pattern may repeat an item: the least every POSIX system allows.
constexpr unsigned long kMaxRepeat = 255;

// True when a bound `{m}`, `{m,}` or `{m,n}` of `pattern` passes kMaxRepeat
// (the regex compiler's own count would overflow on long ones). A `{` after
// an odd number of backslashes is a plain character.
bool has_large_repeat(const std::string &pattern) {
  size_t backslashes = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '{' && backslashes % 2 == 0) {
      unsigned long count = 0;
      for (size_t j = i + 1; j < pattern.size(); ++j) {
        if (pattern[j] == ',') {
          count = 0;
        } else if (pattern[j] >= '0' && pattern[j] <= '9') {
          count = count * 10 + static_cast<unsigned long>(pattern[j] - '0');
          if (count > kMaxRepeat) return true;
        } else {
          break;
        }
      }
    }
    backslashes = c == '\\' ? backslashes + 1 : 0;
  }
  return false;
}

// A step that failed while playing: devsim ends with 125.
struct StepFailed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

void need_args(const Player::Line &l, size_t at_least) {
  if (l.words.size() < at_least) throw ScenarioError("too few arguments for " + shown(l.words[0]));
}

void most_args(const Player::Line &l, size_t at_most) {
  if (l.words.size() > at_most) throw ScenarioError("too many arguments for " + shown(l.words[0]));
}

// Runs a word reader; its complaint becomes a parse error.
template <typename F>
auto parsed(F read) -> decltype(read()) {
  try {
    return read();
  } catch (const ScenarioError &) {
    throw;
  } catch (const std::runtime_error &e) {
    throw ScenarioError(e.what());
  }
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

std::vector<std::string> split_words(const std::string &line) {
  std::vector<std::string> words;
  size_t at = 0;
  while ((at = line.find_first_not_of(" \t", at)) != std::string::npos) {
    size_t end = line.find_first_of(" \t", at);
    words.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
    at = end;
  }
  return words;
}

// An answer's RESULT [errno E] [word W], from `words[at]` on.
Answer answer_from(const std::vector<std::string> &words, size_t at) {
  Answer a;
  if (at < words.size()) a.result = signed_word(words[at++]);
  while (at + 1 < words.size()) {
    if (words[at] == "errno")
      a.err = errno_number(words[at + 1]);
    else if (words[at] == "word")
      a.word = any_word(words[at + 1]);
    else
      throw std::runtime_error("expected errno or word, not " + shown(words[at]));
    at += 2;
  }
  if (at != words.size()) throw std::runtime_error("missing value after " + shown(words[at]));
  if (a.result == -1 && a.err == 0) a.err = EIO;
  return a;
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
      if (e.answer.result == SIM_SERVE_AS_USUAL)
        return request_text(e.request.request) + " released, served as usual";
      return request_text(e.request.request) + " released " + answer_text(e.answer);
    case Event::Kind::abandon:
      return request_text(e.request.request) + " given up by the caller (a signal)";
    case Event::Kind::note:
      return e.text;
  }
  return {};
}

// A note's key=value fields after its first word.
std::map<std::string, std::string> note_fields(const std::string &text) {
  std::istringstream in(text);
  std::map<std::string, std::string> f;
  std::string token;
  in >> f[""];
  while (in >> token) {
    size_t eq = token.find('=');
    if (eq != std::string::npos) f[token.substr(0, eq)] = token.substr(eq + 1);
  }
  return f;
}

unsigned long note_number(const std::map<std::string, std::string> &f, const std::string &key) {
  auto it = f.find(key);
  if (it == f.end()) return 0;
  try {
    return std::stoul(it->second, nullptr, 0);
  } catch (const std::exception &) {
    return 0;
  }
}

// Hex digits as bytes "a0 55 ..." (what a note shows), "..." kept.
std::string spaced_hex(const std::string &digits) {
  std::string s;
  for (size_t i = 0; i + 1 < digits.size() && digits[i] != '.'; i += 2)
    s += (s.empty() ? "" : " ") + digits.substr(i, 2);
  if (digits.ends_with("...")) s += " ...";
  return s;
}

// A zone request as its note gives it, for the transcript.
std::string zone_note_text(const std::map<std::string, std::string> &f) {
  std::string s = request_text(static_cast<uint32_t>(note_number(f, "req")));
  s += ", in " + (f.count("insize") ? f.at("insize") : "0") + " bytes";
  if (f.count("inwords") != 0) s += " (" + f.at("inwords") + ")";
  s += ", out " + (f.count("outsize") ? f.at("outsize") : "0") + " bytes -> " +
       (f.count("result") ? f.at("result") : "?");
  if (f.count("errno") != 0) s += " " + errno_text(static_cast<int>(note_number(f, "errno")));
  if (f.count("data") != 0) s += ", data " + spaced_hex(f.at("data"));
  return s;
}

// The port's settings as a note gives them.
std::string settings_note_text(const std::map<std::string, std::string> &f) {
  termios t{};
  t.c_iflag = static_cast<tcflag_t>(note_number(f, "iflag"));
  t.c_oflag = static_cast<tcflag_t>(note_number(f, "oflag"));
  t.c_cflag = static_cast<tcflag_t>(note_number(f, "cflag"));
  t.c_lflag = static_cast<tcflag_t>(note_number(f, "lflag"));
  cfsetispeed(&t, static_cast<speed_t>(note_number(f, "ispeed")));
  cfsetospeed(&t, static_cast<speed_t>(note_number(f, "ospeed")));
  t.c_cc[VMIN] = static_cast<cc_t>(note_number(f, "vmin"));
  t.c_cc[VTIME] = static_cast<cc_t>(note_number(f, "vtime"));
  return settings_text(t);
}

std::string seconds_text(milliseconds t) {
  char after[32];
  std::snprintf(after, sizeof after, "%g", static_cast<double>(t.count()) / 1000);
  return after;
}

// A zone area as a scenario names it: "binary INDEX" or "reserved" from
// `words[i]` on; `used` gets how many words it took.
struct NamedArea {
  vlm_area area;
  std::string name;
};

NamedArea area_named(const Player::Line &l, size_t i, size_t &used) {
  need_args(l, i + 1);
  const bool binary = l.words[i] == "binary";
  if (!binary && l.words[i] != "reserved") throw ScenarioError("unknown zone command");
  u32 index = 0;
  if (binary) {
    need_args(l, i + 2);
    index = parsed([&] { return unsigned_word(l.words[i + 1]); });
  }
  NamedArea a;
  if (!vlm_area_of(binary, index, &a.area))
    throw ScenarioError("no such binary record: " + shown(l.words[i + 1]));
  a.name = binary ? "binary " + std::to_string(index) : "reserved area";
  used = binary ? 2 : 1;
  return a;
}

u32 value_index(const Player::Line &l, size_t i) {
  need_args(l, i + 1);
  u32 index = parsed([&] { return unsigned_word(l.words[i]); });
  if (index >= vlm_value_count) throw ScenarioError("no such value index: " + shown(l.words[i]));
  return index;
}

}  // namespace

void note_signal(int sig) {
  if (pending_signal == 0) pending_signal = sig;
}

const std::vector<Player::Command> &Player::commands() {
  static const std::vector<Command> table = {
      {"driver", "NAME...",
       "make drivers present: low_power, backcardrv, vlm (a blank zone, its\n"
       "requests shown), ttyQV4 (a pseudo-terminal); also while the program runs",
       &Player::parse_driver},
      {"file", "NAME [TEXT]", "write a steering file in the folder", &Player::parse_file},
      {"env", "NAME=VALUE",
       "add a variable to the program's environment (before start); LD_PRELOAD\n"
       "and LD_LIBRARY_PATH are joined after devsim's own",
       &Player::parse_env},
      {"limit", "sigpending N", "the program's soft RLIMIT_SIGPENDING, at any time",
       &Player::parse_limit},
      {"start", "[ARG...]", "start the program", &Player::parse_start},
      {"send", "NODE WORD...", "send status words (signed 32-bit), each raising the signal once",
       &Player::parse_send},
      {"send-bytes", "NODE HEX...", "send raw bytes", &Player::parse_send_bytes},
      {"reads", "NODE wait|nowait|fail|fail-once [ERRNO]",
       "how reads behave from now on (fail-once: only the next read fails)", &Player::parse_reads},
      {"unplug", "NODE",
       "take a power driver away while the program runs: opens fail, its open\n"
       "descriptors hang up; \"driver NODE\" plugs it in again",
       &Player::parse_unplug},
      {"answer", "NODE REQUEST RESULT [errno E] [word W]", "answer requests so",
       &Player::parse_answer},
      {"fail", "NODE REQUEST [ERRNO]", "fail requests (errno EIO by default)", &Player::parse_fail},
      {"hold", "NODE REQUEST [uninterruptible]", "hold requests until released",
       &Player::parse_hold},
      {"release", "NODE REQUEST [RESULT [errno E] [word W]]", "release the oldest held request",
       &Player::parse_release},
      {"timeout", "T", "the timeout of later waits", &Player::parse_timeout},
      {"wait",
       "[T] line TEXT\n"
       "[T] match REGEX\n"
       "[T] stderr line|match TEXT\n"
       "[T] request NODE|vlm REQUEST\n"
       "[T] open|close|read NODE [COUNT]\n"
       "[T] blocked\n"
       "[T] exit [STATUS]",
       "wait for: a line the program printed after the last one waited for\n"
       "(\"TEXT\" in quotes keeps blanks), or one matching an extended regular\n"
       "expression, on standard output or error; a request not waited for yet; COUNT\n"
       "opens, closes or reads in all (open also for ttyQV4); the program's main\n"
       "thread asleep in read(2); the program's end (with this status). A wait\n"
       "that can no longer come true fails at once",
       &Player::parse_wait},
      {"sleep", "T", "let T seconds pass", &Player::parse_sleep},
      {"signal", "SIG", "send a signal to the program", &Player::parse_signal},
      {"expect", "running | not running | quiet [T] | caught SIG... | ignored SIG...",
       "check the program; quiet: it prints nothing and calls no driver for T\n"
       "seconds (0.4 by default); under qemu every signal that would end the\n"
       "program shows as caught: qemu catches it",
       &Player::parse_expect},
      {"zone",
       "value INDEX VALUE\n"
       "binary INDEX [HEX...]\n"
       "reserved [HEX...]\n"
       "dump info|reserved\n"
       "dump value|binary INDEX",
       "store in or show the zone file", &Player::parse_zone},
      {"port", "settings | received COUNT | send HEX... | expect HEX...",
       "show the port's settings or the bytes it received (COUNT expected),\n"
       "give the program bytes to read, check the bytes received so far",
       &Player::parse_port},
      {"stop", "",
       "end the program (SIGTERM to its process group, SIGKILL after 0.5 s); devsim then exits 0",
       &Player::parse_stop},
      {"include", "FILE", "play the lines of FILE (beside this scenario) here",
       &Player::parse_include},
  };
  return table;
}

Player::Player(const Target &target, FILE *log)
    : target_(target), log_(log != nullptr ? log : stdout), t0_(std::chrono::steady_clock::now()) {}

Player::~Player() {
  // No event may reach a player on its way out.
  if (sim_) sim_->on_event(nullptr);
  if (program_) program_->end_group(kGrace);
}

// ---- output ----

// Once devsim has a signal of its own it writes nothing more, so that a
// reader who stopped reading cannot keep it from ending.
void Player::written(FILE *f) {
  if (pending_signal != 0) {
    std::clearerr(f);
    return;
  }
  if (std::fflush(f) != 0 || std::ferror(f)) {
    if (output_error_ == 0) output_error_ = errno != 0 ? errno : EIO;
  }
}

void Player::event(const std::string &key, const std::string &text) {
  std::lock_guard lock(io_);
  // What the program wrote before comes first. The kernel's drivers log
  // their events as the calls happen and the program's output is read after
  // them (each read delivers the events before it), so what there is to read
  // now may have been written after this event.
  if (program_ && !end_noted_ && !syncing_ && Sim::preloaded()) program_->drain();
  if (pending_signal != 0) return;
  double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0_).count();
  std::fprintf(log_, "@%.3f %s: %s\n", t, key.c_str(), text.c_str());
  written(log_);
}

void Player::check(const std::string &text) { event("check", text); }

// From the thread that plays the drivers, before the program sees the
// driver's answer: what the program wrote before it made the call comes
// first.
void Player::driver_event(const Event &e) {
  std::lock_guard lock(io_);
  ++activity_;
  // The zone's requests show by their notes, with what the driver did;
  // only holding one is an event of its own.
  if (e.kind == Event::Kind::request && e.node == zone_node() && !e.held) return;
  if (e.kind == Event::Kind::note)
    note(e);
  else
    event(e.node, event_text(e));
}

void Player::note(const Event &e) {
  const std::map<std::string, std::string> f = note_fields(e.text);
  const std::string &kind = f.at("");
  const bool power = is_power_node(e.node);
  if (kind == "open") {
    const std::string flags = flags_text(static_cast<int>(note_number(f, "flags")));
    if (f.count("errno") != 0) {
      const int err = static_cast<int>(note_number(f, "errno"));
      event(e.node, "open, " + flags + " -> fails with " + errno_text(err) +
                        (err == ENOENT ? ", the driver is absent" : ""));
    } else if (!power) {
      if (e.node == port_node()) ++port_opens_;
      ++open_now_[e.node];
      event(e.node, "open, " + flags);
    }
  } else if (kind == "close") {
    if (!power) {
      --open_now_[e.node];
      event(e.node, "closed");
    }
  } else if (kind == "request") {
    event(e.node, zone_note_text(f));
  } else if (kind == "write") {
    std::string s = "write of " + std::to_string(note_number(f, "count")) + " bytes";
    if (f.count("errno") != 0)
      s += " fails with " + errno_text(static_cast<int>(note_number(f, "errno")));
    else
      s += ", " + std::to_string(note_number(f, "taken")) + " taken" +
           (note_number(f, "taken") > 0 ? ": " + spaced_hex(f.at("bytes")) : "");
    event(e.node, s);
  } else if (kind == "settings") {
    const std::string now = settings_note_text(f);
    std::string changed;
    std::istringstream was(port_settings_), is(now);
    std::vector<std::string> before, after;
    for (std::string w; was >> w;) before.push_back(w);
    for (std::string w; is >> w;) after.push_back(w);
    for (size_t i = 0; i < after.size(); ++i) {
      if (i < before.size() && before[i] == after[i]) continue;
      // A value is shown with its name.
      const bool value =
          i > 0 && (after[i - 1] == "speed" || after[i - 1] == "vmin" || after[i - 1] == "vtime");
      changed += " " + (value ? after[i - 1] + " " : "") + after[i];
    }
    std::string s = "settings set: " + now;
    if (f.count("errno") != 0) {
      s += " -> fails with " + errno_text(static_cast<int>(note_number(f, "errno")));
    } else {
      s += changed.empty() ? " (no change)" : " (changed:" + changed + ")";
      port_settings_ = now;
    }
    event(e.node, s);
  } else {
    event(e.node, shown(e.text));
  }
}

void Player::print_line(bool err, const std::string &line) {
  std::lock_guard lock(io_);
  FILE *f = err ? stderr : stdout;
  if (pending_signal != 0) return;
  std::fwrite(line.data(), 1, line.size(), f);
  written(f);
}

// Called with io_ held, from a read of the program's output.
void Player::output(bool err, std::string_view chunk) {
  // What the drivers saw before the program wrote this comes first; those
  // events leave the rest of the output where it is.
  if (sim_ && !syncing_) {
    syncing_ = true;
    sim_->sync();
    syncing_ = false;
  }
  std::string &partial = partial_[err ? 1 : 0];
  partial.append(chunk);
  size_t nl;
  while ((nl = partial.find('\n')) != std::string::npos) {
    std::string line = partial.substr(0, nl + 1);
    partial.erase(0, nl + 1);
    lines_[err ? 1 : 0].push_back(line.substr(0, nl));
    print_line(err, line);
  }
  ++activity_;
}

void Player::finish_output() {
  std::lock_guard lock(io_);
  for (int i = 0; i < 2; ++i) {
    if (partial_[i].empty()) continue;
    lines_[i].push_back(partial_[i]);
    print_line(i == 1, partial_[i] + "\n");
    partial_[i].clear();
  }
}

// ---- time and the program's end ----

Program &Player::program() {
  if (!program_) throw StepFailed("the program has not been started");
  return *program_;
}

void Player::note_end() {
  if (!program_ || end_noted_ || program_->running()) return;
  {
    std::lock_guard lock(io_);
    program_->wait(milliseconds(2000));  // the rest of its output
    // What the drivers saw of it, its closes among them, comes before its end.
    sim_->sync();
    end_noted_ = true;
  }
  // Its end closed what it had open; those closes come before the end.
  wait_closes();
  finish_output();
  {
    std::lock_guard lock(io_);
    for (auto &[node, n] : open_now_)
      for (; n > 0; --n) event(node, "closed");
  }
  event("program", program_->signaled()
                       ? "ended by signal " +
                             signal_text(guest_signal(program_->mode(), program_->term_signal()))
                       : "exited with status " + std::to_string(program_->exit_code()));
}

void Player::tick(milliseconds slice) {
  if (pending_signal != 0) throw Interrupted{pending_signal};
  // A pipe whose reader went away: the next write would raise SIGPIPE.
  pollfd out{1, POLLOUT, 0};
  if (::poll(&out, 1, 0) == 1 && (out.revents & POLLERR) != 0) throw Interrupted{SIGPIPE};
  if (output_error_ != 0)
    throw StepFailed(std::string("cannot write devsim's output: ") + std::strerror(output_error_));
  if (program_ && !end_noted_) {
    program_->wait_readable(slice);
    std::lock_guard lock(io_);
    program_->drain();
  } else {
    std::this_thread::sleep_for(slice);
  }
  note_end();
}

bool Player::until(milliseconds timeout, const std::function<bool()> &done) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    tick(milliseconds(10));
  }
}

void Player::timed_out(milliseconds timeout, const std::string &for_what) {
  throw StepFailed("timed out after " + seconds_text(timeout) + " s waiting for " + for_what);
}

void Player::need_plugged(const std::string &node, const std::string &for_what) {
  if (unplugged_.count(node) != 0)
    throw StepFailed("the driver " + node + " was unplugged before " + for_what);
}

void Player::need_running(const std::string &for_what) {
  if (!end_noted_) return;
  std::string how = program_->signaled()
                        ? "ended by signal " +
                              signal_text(guest_signal(program_->mode(), program_->term_signal()))
                        : "exited with status " + std::to_string(program_->exit_code());
  throw StepFailed("the program " + how + " before " + for_what);
}

// Every descriptor of the power drivers is closed once the program has ended.
void Player::wait_closes() {
  for (const std::string &node : power_drivers_)
    sim_->wait_closed(node, static_cast<int>(sim_->open_flags(node).size()), milliseconds(2000));
}

void Player::end_program() {
  if (!program_ || end_noted_) return;
  {
    // Its last output is read here, not by the drivers' thread meanwhile.
    std::lock_guard lock(io_);
    program_->end_group(kGrace);
  }
  finish_output();
}

// ---- parsing ----

void Player::need_power_node(const std::string &node) const {
  if (!is_power_node(node))
    throw ScenarioError("not a driver devsim plays: " + shown(node) + " (" + lowpower_node() +
                        " or " + backcar_node() + ")");
}

Player::Step Player::parse_line(const Line &line) {
  for (const Command &c : commands()) {
    if (line.words[0] != c.name) continue;
    Action run = (this->*c.parse)(line);
    if (std::string why = Sim::cannot_play(line.words); !why.empty()) throw ScenarioError(why);
    return Step{line, std::move(run)};
  }
  throw ScenarioError("unknown command: " + shown(line.words[0]));
}

void Player::load(std::istream &in, const std::string &name, const std::string &dir) {
  main_name_ = name;
  main_lines_ = load_from(in, name, dir, 0);
}

int Player::load_from(std::istream &in, const std::string &name, const std::string &dir,
                      int depth) {
  int number = 0;
  for (std::string text; std::getline(in, text);) {
    ++number;
    if (!text.empty() && text.back() == '\r') text.pop_back();
    Line line{name, number, text, split_words(text)};
    if (line.words.empty() || line.words[0][0] == '#') continue;
    try {
      if (line.words[0] == "include") {
        need_args(line, 2);
        const std::string path = (fs::path(dir) / rest_of(text, 1)).string();
        if (depth >= kMaxInclude) throw ScenarioError("includes nest too deep");
        if (std::find(including_.begin(), including_.end(), path) != including_.end())
          throw ScenarioError("includes itself: " + shown(path));
        // Only a regular file: a device or a FIFO could stream forever.
        std::error_code ec;
        std::ifstream inner;
        if (fs::is_regular_file(path, ec)) inner.open(path);
        if (!inner.is_open()) throw ScenarioError("cannot read " + shown(path));
        including_.push_back(path);
        load_from(inner, fs::path(path).filename().string(), fs::path(path).parent_path().string(),
                  depth + 1);
        including_.pop_back();
        continue;
      }
      steps_.push_back(parse_line(line));
    } catch (const ScenarioError &e) {
      throw ScenarioError(name + ":" + std::to_string(number) + ": " + e.what());
    }
  }
  if (in.bad()) throw ScenarioError("cannot read " + name);
  return number;
}

Player::Action Player::parse_include(const Line &) {
  // Expanded while loading; a line of standard input cannot include.
  throw ScenarioError("include works in scenario files only");
}

Player::Action Player::parse_driver(const Line &l) {
  need_args(l, 2);
  std::vector<std::string> nodes(l.words.begin() + 1, l.words.end());
  for (const std::string &node : nodes) {
    if (!is_power_node(node) && node != zone_node() && node != port_node())
      throw ScenarioError("no such driver: " + shown(node));
    if (!parsed_drivers_.insert(node).second)
      throw ScenarioError("the driver " + node + " is present already");
  }
  return [this, nodes] {
    for (const std::string &node : nodes) {
      if (is_power_node(node)) {
        sim_->add_driver(node);
        power_drivers_.push_back(node);
        unplugged_.erase(node);
      } else if (node == zone_node()) {
        sim_->add_zone(zone_node());
      } else {
        sim_->add_port(port_node());
        termios t{};
        if (sim_->port_settings(t)) port_settings_ = settings_text(t);
      }
    }
  };
}

Player::Action Player::parse_file(const Line &l) {
  need_args(l, 2);
  const std::string name = l.words[1];
  if (name.find('/') != std::string::npos || name == "." || name == ".." ||
      name == SIM_CONTROL_ENTRY)
    throw ScenarioError("a file of the folder, please: " + shown(name));
  const std::string text = rest_of(l.text, 2);
  return [this, name, text] { sim_->steer(name, text); };
}

Player::Action Player::parse_env(const Line &l) {
  need_args(l, 2);
  if (parsed_start_) throw ScenarioError("env must come before start");
  const std::string var = rest_of(l.text, 1);
  size_t eq = var.find('=');
  if (eq == std::string::npos || eq == 0) throw ScenarioError("env NAME=VALUE, not " + shown(var));
  if (var.substr(0, eq) == SIM_DIR_ENV)
    throw ScenarioError(SIM_DIR_ENV " is devsim's own; a scenario cannot set it");
  return [this, var] { env_.push_back(var); };
}

Player::Action Player::parse_limit(const Line &l) {
  need_args(l, 3);
  most_args(l, 3);
  if (l.words[1] != "sigpending") throw ScenarioError("unknown limit: " + shown(l.words[1]));
  const int n = parsed([&] { return count(l.words[2]); });
  return [this, n] {
    sigpending_ = n;
    if (program_ && !end_noted_) program_->limit_sigpending(n);
  };
}

Player::Action Player::parse_start(const Line &l) {
  if (parsed_start_) throw ScenarioError("the program has been started already");
  parsed_start_ = true;
  std::vector<std::string> args(l.words.begin() + 1, l.words.end());
  return [this, args] { start(args); };
}

void Player::start(const std::vector<std::string> &args) {
  // Held from before the program exists: what it does first is printed
  // after its start.
  std::lock_guard lock(io_);
  auto p = std::make_unique<Program>(target_, *sim_, args, env_, sigpending_);
  p->on_output([this](bool err, std::string_view chunk) { output(err, chunk); });
  std::string argv = target_.program;
  for (const std::string &a : args) argv += " " + a;
  event("program",
        "started, pid " + std::to_string(p->pid()) + ", " + mode_text(p->mode()) + ": " + argv);
  program_ = std::move(p);
}

Player::Action Player::parse_send(const Line &l) {
  need_args(l, 3);
  const std::string node = l.words[1];
  need_power_node(node);
  std::vector<int32_t> words;
  for (size_t i = 2; i < l.words.size(); ++i)
    words.push_back(parsed([&] { return signed_word(l.words[i]); }));
  return [this, node, words] {
    for (int32_t word : words) {
      // Before the program can react; a word that did not go says so after.
      event(node, "word " + std::to_string(word) + " sent");
      try {
        sim_->send_word(node, word, [this] { tick(milliseconds(5)); });
      } catch (const std::runtime_error &e) {
        event(node, "word " + std::to_string(word) + " not sent: " + e.what());
        throw StepFailed(e.what());
      }
    }
  };
}

Player::Action Player::parse_send_bytes(const Line &l) {
  need_args(l, 3);
  const std::string node = l.words[1];
  need_power_node(node);
  std::string bytes;
  for (size_t i = 2; i < l.words.size(); ++i)
    bytes.push_back(static_cast<char>(parsed([&] { return hex_byte(l.words[i]); })));
  return [this, node, bytes] {
    event(node, std::to_string(bytes.size()) + " bytes sent");
    try {
      sim_->send_bytes(node, bytes, [this] { tick(milliseconds(5)); });
    } catch (const std::runtime_error &e) {
      event(node, std::to_string(bytes.size()) + " bytes not sent: " + e.what());
      throw StepFailed(e.what());
    }
  };
}

Player::Action Player::parse_reads(const Line &l) {
  need_args(l, 3);
  const std::string node = l.words[1];
  need_power_node(node);
  const std::string &how = l.words[2];
  ReadMode mode = ReadMode::wait;
  int err = EIO;
  if (how == "wait" || how == "nowait") {
    most_args(l, 3);
    mode = how == "wait" ? ReadMode::wait : ReadMode::nowait;
  } else if (how == "fail" || how == "fail-once") {
    most_args(l, 4);
    mode = ReadMode::fail;
    if (l.words.size() > 3) err = parsed([&] { return errno_number(l.words[3]); });
  } else {
    throw ScenarioError("reads wait, nowait, fail or fail-once, not " + shown(how));
  }
  if (how == "fail-once") return [this, node, err] { sim_->fail_next_read(node, err); };
  return [this, node, mode, err] { sim_->set_read_mode(node, mode, err); };
}

Player::Action Player::parse_unplug(const Line &l) {
  need_args(l, 2);
  most_args(l, 2);
  const std::string node = l.words[1];
  need_power_node(node);
  if (parsed_drivers_.erase(node) == 0) throw ScenarioError("the driver " + node + " is absent");
  return [this, node] {
    event(node, "unplugged");
    sim_->remove_driver(node);
    unplugged_.insert(node);
  };
}

// A power driver's node, a request and an answer from the words after them.
struct Player::Answering {
  std::string node;
  uint32_t request;
  Answer answer;
};

Player::Answering Player::answering(const Line &l, size_t at_least) {
  need_args(l, at_least);
  need_request_node(l.words[1]);
  Answering a{l.words[1], parsed([&] { return request_number(l.words[2]); }),
              parsed([&] { return answer_from(l.words, 3); })};
  if (a.node == zone_node() && a.answer.word)
    throw ScenarioError("the zone's requests take no word in their answer");
  // Released with no answer, a zone request is served as usual.
  if (a.node == zone_node() && l.words.size() == 3) a.answer = Answer{SIM_SERVE_AS_USUAL, 0, {}};
  return a;
}

void Player::need_request_node(const std::string &node) const {
  if (node != zone_node()) need_power_node(node);
}

Player::Action Player::parse_answer(const Line &l) {
  const Answering a = answering(l, 4);
  return [this, a] { sim_->set_answer(a.node, a.request, a.answer); };
}

Player::Action Player::parse_fail(const Line &l) {
  need_args(l, 3);
  most_args(l, 4);
  const std::string node = l.words[1];
  const uint32_t request = parsed([&] { return request_number(l.words[2]); });
  const int err = l.words.size() > 3 ? parsed([&] { return errno_number(l.words[3]); }) : EIO;
  need_request_node(node);
  return [this, node, request, err] {
    sim_->set_answer(node, request, Answer{-1, err, std::nullopt});
  };
}

Player::Action Player::parse_hold(const Line &l) {
  need_args(l, 3);
  most_args(l, 4);
  const std::string node = l.words[1];
  need_request_node(node);
  const uint32_t request = parsed([&] { return request_number(l.words[2]); });
  Hold how = Hold::interruptible;
  if (l.words.size() > 3) {
    if (l.words[3] != "uninterruptible")
      throw ScenarioError("hold ... uninterruptible, not " + shown(l.words[3]));
    how = Hold::uninterruptible;
  }
  return [this, node, request, how] { sim_->hold(node, request, how); };
}

Player::Action Player::parse_release(const Line &l) {
  const Answering a = answering(l, 3);
  return [this, a] {
    std::optional<Request> held = sim_->held_request(a.node, a.request);
    if (!held) throw StepFailed("no " + request_text(a.request) + " is held on " + a.node);
    sim_->release(*held, a.answer);
  };
}

Player::Action Player::parse_timeout(const Line &l) {
  need_args(l, 2);
  most_args(l, 2);
  const milliseconds t = parsed([&] { return seconds(l.words[1]); });
  return [this, t] { timeout_ = t; };
}

Player::Action Player::parse_sleep(const Line &l) {
  need_args(l, 2);
  most_args(l, 2);
  const milliseconds t = parsed([&] { return seconds(l.words[1]); });
  return [this, t] { until(t, [] { return false; }); };
}

Player::Action Player::parse_signal(const Line &l) {
  need_args(l, 2);
  most_args(l, 2);
  const int sig = parsed([&] { return signal_number(l.words[1]); });
  return [this, sig] {
    Program &p = program();
    tick(milliseconds(0));
    need_running("the signal " + signal_text(sig) + " could be sent");
    // What the program does on the signal is printed after this event: the
    // drivers' thread waits for the lock.
    std::lock_guard lock(io_);
    if (!p.signal(sig)) {
      const int err = errno;
      event("devsim", "signal " + signal_text(sig) + " not sent: " + errno_text(err));
      throw StepFailed("cannot send signal " + signal_text(sig) + ": " + std::strerror(err));
    }
    event("devsim", "signal " + signal_text(sig) + " sent");
  };
}

Player::Action Player::parse_stop(const Line &l) {
  most_args(l, 1);
  return [this] {
    Program &p = program();
    tick(milliseconds(0));
    if (!p.running() || end_noted_) throw StepFailed("the program has ended already");
    event("program", "stopped");
    {
      std::lock_guard lock(io_);
      p.end_group(kGrace);
    }
    finish_output();
    end_noted_ = true;
    stopped_ = true;
  };
}

// ---- waits ----

Player::Action Player::parse_wait(const Line &l) {
  size_t at = 1;
  milliseconds timeout{-1};  // the scenario's timeout at the time it runs
  if (at < l.words.size() && is_time(l.words[at]))
    timeout = parsed([&] { return seconds(l.words[at++]); });
  if (at >= l.words.size()) throw ScenarioError("wait for what?");
  int stream = 0;
  if (l.words[at] == "stderr") {
    stream = 1;
    ++at;
    need_args(l, at + 1);
    if (l.words[at] != "line" && l.words[at] != "match")
      throw ScenarioError("wait stderr line|match, not " + shown(l.words[at]));
  }
  const std::string what = l.words[at++];
  if (what == "line" || what == "match") {
    const std::string text = rest_of(l.text, at);
    std::optional<std::regex> re;
    if (what == "match") {
      if (text.size() > kMaxPattern) throw ScenarioError("the pattern is too long");
      if (has_large_repeat(text))
        throw ScenarioError("a repeat count in the pattern passes " + std::to_string(kMaxRepeat));
      try {
        re.emplace(text, std::regex::extended | std::regex::nosubs);
      } catch (const std::regex_error &e) {
        throw ScenarioError("not an extended regular expression: " + shown(text));
      }
    }
    return wait_text(timeout, stream, text, std::move(re));
  }
  if (what == "request") {
    need_args(l, at + 2);
    most_args(l, at + 2);
    need_request_node(l.words[at]);
    return wait_request(timeout, l.words[at],
                        parsed([&] { return request_number(l.words[at + 1]); }));
  }
  if (what == "open" || what == "close" || what == "read") {
    need_args(l, at + 1);
    most_args(l, at + 2);
    const std::string node = l.words[at];
    if (!(node == port_node() && what == "open")) need_power_node(node);
    int n = at + 1 < l.words.size() ? parsed([&] { return count(l.words[at + 1]); }) : 1;
    return wait_count(timeout, what, node, n);
  }
  if (what == "blocked") {
    most_args(l, at);
    return wait_blocked(timeout);
  }
  if (what == "exit") {
    most_args(l, at + 1);
    std::optional<int> status;
    if (at < l.words.size()) {
      status = parsed([&] { return count(l.words[at]); });
      if (*status > 255) throw ScenarioError("exit status out of range (0 to 255): " + l.words[at]);
    }
    return wait_exit(timeout, status);
  }
  throw ScenarioError("unknown wait: " + shown(what));
}

Player::Action Player::wait_text(milliseconds timeout, int stream, std::string text,
                                 std::optional<std::regex> re) {
  return [this, timeout, stream, text, re] {
    const milliseconds t = timeout.count() < 0 ? timeout_ : timeout;
    const std::string want = std::string(stream == 1 ? "the standard error line " : "the line ") +
                             (re ? "matching " : "") + "\"" + text + "\"";
    auto matches = [&](const std::string &line) {
      if (!re) return line == text;
      // Long lines are matched by their start only.
      return std::regex_search(line.substr(0, kMaxMatched), *re);
    };
    auto found = [&] {
      std::lock_guard lock(io_);
      const std::vector<std::string> &lines = lines_[stream];
      auto it =
          std::find_if(lines.begin() + static_cast<long>(next_line_[stream]), lines.end(), matches);
      if (it == lines.end()) return false;
      next_line_[stream] = static_cast<size_t>(it - lines.begin()) + 1;
      return true;
    };
    if (until(t, [&] {
          if (found()) return true;
          need_running(want);
          return false;
        }))
      return;
    timed_out(t, want);
  };
}

Player::Action Player::wait_request(milliseconds timeout, std::string node, uint32_t request) {
  return [this, timeout, node, request] {
    const milliseconds t = timeout.count() < 0 ? timeout_ : timeout;
    const std::string want = request_text(request) + " on " + node;
    if (until(t, [&] {
          if (sim_->wait_request(node, request, milliseconds(0))) return true;
          need_plugged(node, want);
          need_running(want);
          return false;
        }))
      return;
    timed_out(t, want);
  };
}

Player::Action Player::wait_count(milliseconds timeout, std::string what, std::string node, int n) {
  return [this, timeout, what, node, n] {
    const milliseconds t = timeout.count() < 0 ? timeout_ : timeout;
    const std::string want = what + " " + std::to_string(n) + " of " + node;
    auto reached = [&] {
      if (node == port_node()) return port_opens_ >= n;
      if (what == "open") return sim_->wait_opened(node, n, milliseconds(0));
      if (what == "close") return sim_->wait_closed(node, n, milliseconds(0));
      return sim_->wait_reads(node, n, milliseconds(0));
    };
    if (until(t, [&] {
          if (reached()) return true;
          // After the end only the closes of its descriptors may still come in.
          if (end_noted_ && what == "close") wait_closes();
          if (reached()) return true;
          // No descriptor of an unplugged driver can read; opens fail.
          if (what != "close") need_plugged(node, want);
          need_running(want);
          return false;
        }))
      return;
    timed_out(t, want);
  };
}

Player::Action Player::wait_blocked(milliseconds timeout) {
  return [this, timeout] {
    const milliseconds t = timeout.count() < 0 ? timeout_ : timeout;
    Program &p = program();
    // Checked in short slices so that the output keeps flowing.
    if (until(t, [&] {
          if (p.wait_blocked_in_read(milliseconds(0))) return true;
          need_running("it blocked in a read");
          return false;
        }))
      return;
    timed_out(t, "the program to block in a read");
  };
}

Player::Action Player::wait_exit(milliseconds timeout, std::optional<int> status) {
  return [this, timeout, status] {
    const milliseconds t = timeout.count() < 0 ? timeout_ : timeout;
    program();
    if (!until(t, [&] { return end_noted_.load(); })) timed_out(t, "the program to end");
    if (!status) return;
    if (program_->end_status() != *status)
      throw StepFailed("the program ended with status " + std::to_string(program_->end_status()) +
                       ", not " + std::to_string(*status));
    exit_checked_ = true;
  };
}

// ---- checks ----

Player::Action Player::parse_expect(const Line &l) {
  need_args(l, 2);
  const std::string what = l.words[1];
  if (what == "running") {
    most_args(l, 2);
    return [this] {
      Program &p = program();
      tick(milliseconds(0));
      if (!p.running() || end_noted_) throw StepFailed("the program is not running");
      check("the program is running");
    };
  }
  if (what == "not") {
    if (l.words.size() != 3 || l.words[2] != "running") throw ScenarioError("expect not running");
    return [this] {
      program();
      tick(milliseconds(0));
      if (!end_noted_) throw StepFailed("the program is running");
      check("the program is not running");
    };
  }
  if (what == "quiet") {
    most_args(l, 3);
    const milliseconds t =
        l.words.size() > 2 ? parsed([&] { return seconds(l.words[2]); }) : kQuietTime;
    return [this, t] {
      program();
      tick(milliseconds(0));
      const int before = activity_;
      until(t, [] { return false; });
      if (activity_ != before)
        throw StepFailed("the program printed or called a driver within " + seconds_text(t) + " s");
      check("the program was quiet for " + seconds_text(t) + " s");
    };
  }
  if (what != "caught" && what != "ignored") throw ScenarioError("unknown expect: " + shown(what));
  need_args(l, 3);
  std::vector<int> sigs;
  for (size_t i = 2; i < l.words.size(); ++i)
    sigs.push_back(parsed([&] { return signal_number(l.words[i]); }));
  return [this, what, sigs] {
    Program &p = program();
    const std::set<int> have = what == "caught" ? p.caught_signals() : p.ignored_signals();
    for (int sig : sigs) {
      if (have.count(sig) == 0) throw StepFailed("signal " + signal_text(sig) + " is not " + what);
      check("signal " + signal_text(sig) + " " + what);
    }
  };
}

// ---- zone and port ----

Player::Action Player::parse_zone(const Line &l) {
  need_args(l, 2);
  if (parsed_drivers_.count(zone_node()) == 0)
    throw ScenarioError("no zone: say \"driver " + zone_node() + "\" first");
  if (l.words[1] == "dump") return zone_dump(l);
  return zone_store(l);
}

Player::Action Player::zone_store(const Line &l) {
  if (l.words[1] == "value") {
    need_args(l, 4);
    most_args(l, 4);
    const u32 index = value_index(l, 2);
    const u32 value = parsed([&] { return any_word(l.words[3]); });
    return [this, index, value] {
      sim_->zone_write(vlm_values_at + off_t(index) * 4,
                       std::string_view(reinterpret_cast<const char *>(&value), sizeof value));
      event(zone_node(), "value " + hex(index) + " set to " + hex(value));
    };
  }
  size_t used = 0;
  const NamedArea area = area_named(l, 1, used);
  std::string bytes;
  for (size_t i = 1 + used; i < l.words.size(); ++i)
    bytes.push_back(static_cast<char>(parsed([&] { return hex_byte(l.words[i]); })));
  if (bytes.size() > area.area.limit)
    throw ScenarioError("the " + area.name + " holds at most " + std::to_string(area.area.limit) +
                        " bytes");
  return [this, area, bytes] {
    const u32 length = static_cast<u32>(bytes.size());
    std::string stored(reinterpret_cast<const char *>(&length), sizeof length);
    sim_->zone_write(area.area.at, stored + bytes);
    event(zone_node(), area.name + " set to " + bytes_text(bytes));
  };
}

Player::Action Player::zone_dump(const Line &l) {
  need_args(l, 3);
  const std::string what = l.words[2];
  if (l.words.size() > (what == "value" || what == "binary" ? 4u : 3u))
    throw ScenarioError("too many arguments for zone dump " + shown(what));
  auto word_at = [this](off_t at) {
    u32 v = 0;
    std::memcpy(&v, sim_->zone_read(at, 4).data(), sizeof v);
    return v;
  };
  if (what == "info") {
    return [this, word_at] {
      std::string s = "info";
      for (int i = 0; i < 9; ++i) s += " " + std::to_string(word_at(vlm_info_at + 4 * i));
      event(zone_node(), s);
    };
  }
  if (what == "value") {
    const u32 index = value_index(l, 3);
    return [this, index, word_at] {
      event(zone_node(),
            "value " + hex(index) + " is " + hex(word_at(vlm_values_at + off_t(index) * 4)));
    };
  }
  size_t used = 0;
  const NamedArea area = area_named(l, 2, used);
  return [this, area, word_at] {
    // A damaged length word shows no more than the area holds.
    const u32 length = std::min(word_at(area.area.at), area.area.limit);
    const std::string bytes = length > 0 ? sim_->zone_read(area.area.at + 4, length) : "";
    event(zone_node(), area.name + " holds " + bytes_text(bytes));
  };
}

Player::Action Player::parse_port(const Line &l) {
  need_args(l, 2);
  if (parsed_drivers_.count(port_node()) == 0)
    throw ScenarioError("no port: say \"driver " + port_node() + "\" first");
  if (l.words[1] == "settings") {
    most_args(l, 2);
    return [this] {
      termios t{};
      if (!sim_->port_settings(t)) throw StepFailed("cannot read the port settings");
      event(port_node(), "settings " + settings_text(t));
    };
  }
  if (l.words[1] == "received") {
    need_args(l, 3);
    most_args(l, 3);
    const size_t want = static_cast<size_t>(parsed([&] { return count(l.words[2]); }));
    return [this, want] {
      std::string got;
      port_bytes(got, want, timeout_);
      event(port_node(), "received " + std::to_string(got.size()) +
                             " bytes:" + bytes_text(got).substr(bytes_text(got).find(':') + 1));
      if (got.size() != want)
        throw StepFailed("the port received " + std::to_string(got.size()) + " bytes, not " +
                         std::to_string(want));
    };
  }
  if (l.words[1] == "send" || l.words[1] == "expect") {
    need_args(l, 3);
    std::string bytes;
    for (size_t i = 2; i < l.words.size(); ++i)
      bytes.push_back(static_cast<char>(parsed([&] { return hex_byte(l.words[i]); })));
    if (l.words[1] == "send") {
      return [this, bytes] {
        event(port_node(), "sent " + bytes_text(bytes));
        size_t done = 0;
        until(timeout_, [&] {
          done += sim_->port_write(std::string_view(bytes).substr(done));
          return done == bytes.size();
        });
        if (done != bytes.size())
          throw StepFailed("the port took only " + std::to_string(done) + " of the bytes");
      };
    }
    return [this, bytes] {
      until(timeout_, [&] {
        sim_->port_drain(port_received_);
        return port_received_.size() >= bytes.size();
      });
      if (port_received_ != bytes)
        throw StepFailed("the port received " + bytes_text(port_received_) + ", not " +
                         bytes_text(bytes));
      check("the port received " + bytes_text(bytes));
    };
  }
  throw ScenarioError("unknown port command");
}

// Everything the port received so far, waiting up to `timeout` for `want`
// bytes and then a short quiet time in which nothing more may come.
void Player::port_bytes(std::string &got, size_t want, milliseconds timeout) {
  until(timeout, [&] {
    sim_->port_drain(port_received_);
    return port_received_.size() >= want;
  });
  until(kQuietTime, [&] {
    sim_->port_drain(port_received_);
    return false;
  });
  got = port_received_;
}

// ---- playing ----

int Player::fail(const Line &where, const std::string &why) {
  end_program();
  std::lock_guard lock(io_);
  std::fprintf(stderr, "devsim: %s:%d: %s\n", where.file.c_str(), where.number, why.c_str());
  return kStepFailed;
}

bool Player::next_stdin_line(Line &line) {
  for (;;) {
    size_t nl = stdin_buffer_.find('\n');
    if (nl != std::string::npos || (stdin_done_ && !stdin_buffer_.empty())) {
      std::string text = stdin_buffer_.substr(0, nl);
      stdin_buffer_.erase(0, nl == std::string::npos ? std::string::npos : nl + 1);
      if (!text.empty() && text.back() == '\r') text.pop_back();
      line = Line{"stdin", ++stdin_lineno_, text, split_words(text)};
      return true;
    }
    if (stdin_done_) return false;
    // The program's output and the drivers' events go on while the next
    // line is awaited.
    until(std::chrono::hours(24 * 365), [&] {
      pollfd p{0, POLLIN, 0};
      if (::poll(&p, 1, 0) != 1) return false;
      char buf[4096];
      ssize_t n = ::read(0, buf, sizeof buf);
      if (n < 0 && errno == EINTR) return false;
      if (n <= 0)
        stdin_done_ = true;
      else
        stdin_buffer_.append(buf, static_cast<size_t>(n));
      return true;
    });
  }
}

int Player::play(bool stdin_lines) {
  sim_ = std::make_unique<Sim>();
  // The devices note what they do, each before the call returns.
  std::ofstream(sim_->dir() + "/" + SIM_NOTES_ENTRY);
  sim_->on_event([this](const Event &e) { driver_event(e); }, &io_);
  const Line *current = nullptr;
  Line from_stdin;
  try {
    for (const Step &s : steps_) {
      current = &s.line;
      s.run();
    }
    while (stdin_lines && next_stdin_line(from_stdin)) {
      if (from_stdin.words.empty() || from_stdin.words[0][0] == '#') continue;
      Step s;
      try {
        s = parse_line(from_stdin);
      } catch (const ScenarioError &e) {
        end_program();
        std::fprintf(stderr, "devsim: stdin:%d: %s\n", from_stdin.number, e.what());
        return kBadUsage;
      }
      current = &from_stdin;
      s.run();
    }
    current = nullptr;
    return finish(stdin_lines ? "stdin:" + std::to_string(stdin_lineno_) + " (end)"
                              : main_name_ + ":" + std::to_string(main_lines_) + " (end)");
  } catch (const SpawnError &e) {
    end_program();
    std::fprintf(stderr, "devsim: %s\n", e.what());
    return kCannotStart;
  } catch (const Interrupted &) {
    end_program();
    throw;
  } catch (const std::exception &e) {
    if (current == nullptr) {
      end_program();
      std::fprintf(stderr, "devsim: %s\n", e.what());
      return kStepFailed;
    }
    return fail(*current, e.what());
  }
}

int Player::finish(const std::string &end) {
  if (!program_) {
    std::fprintf(stderr, "devsim: %s: the scenario never starts the program\n", end.c_str());
    return kStepFailed;
  }
  if (!stopped_ && !until(timeout_, [&] { return end_noted_.load(); })) {
    end_program();
    std::fprintf(stderr, "devsim: %s: the program is still running at the end of the scenario\n",
                 end.c_str());
    return kStepFailed;
  }
  wait_closes();
  // The program's last lines and the drivers' last words are out.
  tick(milliseconds(0));
  if (stopped_ || exit_checked_) return 0;
  return program_->end_status();
}

}  // namespace devsim
