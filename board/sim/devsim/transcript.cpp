// The transcript: the drivers' events and notes as text, the program's
// output as lines, in the order they happened.
#include "player_parts.h"

#include "../sim.h"
#include "words.h"

#include <termios.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>

namespace devsim {

using std::chrono::milliseconds;

namespace {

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

}  // namespace

std::string seconds_text(milliseconds t) {
  char after[32];
  std::snprintf(after, sizeof after, "%g", static_cast<double>(t.count()) / 1000);
  return after;
}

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

void Player::event(const std::string &key, const std::string &text, bool drain) {
  std::lock_guard lock(io_);
  // What the program wrote before comes first: its call waits until its
  // events are delivered (the simulator answers it; the kernel's module holds
  // it until its log is taken, its terminal output gone through first), so
  // what there is to read now was written before this event.
  if (drain && program_ && !end_noted_) program_->drain();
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
  // A picture flushed is taken, not told: a camera's frames come by the dozen.
  if (e.kind == Event::Kind::note && e.node == "fb0" && e.text.starts_with("fsync")) {
    --activity_;
    const std::map<std::string, std::string> f = note_fields(e.text);
    screen_flushed(f.count("ns") != 0 ? std::strtoll(f.at("ns").c_str(), nullptr, 10) : 0);
    return;
  }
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
  std::string &partial = partial_[err ? 1 : 0];
  partial.append(chunk);
  size_t nl;
  while ((nl = partial.find('\n')) != std::string::npos) {
    std::string line = partial.substr(0, nl + 1);
    partial.erase(0, nl + 1);
    // qemu's own word on the signal that ends the program is not the
    // program's: its end event says it.
    if (err && target_.mode == Mode::qemu && line.starts_with("qemu: uncaught target signal "))
      continue;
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

}  // namespace devsim
