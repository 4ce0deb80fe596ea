// The commands of time: the timeout, sleep and the waits.
#include "player_parts.h"

#include "waits.h"
#include "words.h"

#include <algorithm>
#include <regex>

namespace devsim {

using std::chrono::milliseconds;

namespace {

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

}  // namespace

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
    // "" is an empty line; nothing at all is a mistake.
    if (at >= l.words.size())
      throw ScenarioError(what == "line" ? "wait line without a text" : "wait match without a pattern");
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
    const uint32_t request = parsed([&] { return request_number(l.words[at + 1]); });
    need_request_of(l.words[at], request);
    return wait_request(timeout, l.words[at], request);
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
    most_args(l, at + 1);
    std::string node;
    if (at < l.words.size()) {
      node = l.words[at];
      if (node != port_node()) need_power_node(node);
    }
    return wait_blocked(timeout, node);
  }
  if (what == "exit") {
    most_args(l, at + 1);
    std::optional<int> status;
    if (at < l.words.size()) {
      const std::string &word = l.words[at];
      if (!word.empty() && word[0] == '-')
        throw ScenarioError("exit status out of range (0 to 255): " + word);
      status = parsed([&] { return count(word); });
      if (*status > 255) throw ScenarioError("exit status out of range (0 to 255): " + word);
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
          // After the end only the closes its descendants make may still come.
          if (end_noted_ && what == "close") {
            std::lock_guard lock(io_);
            sim_->sync();
          }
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

Player::Action Player::wait_blocked(milliseconds timeout, std::string node) {
  return [this, timeout, node] {
    const milliseconds t = timeout.count() < 0 ? timeout_ : timeout;
    Program &p = program();
    const std::string want = node.empty() ? "the program to block in a read"
                                          : "the program to wait on " + node;
    // Checked in short slices so that the output keeps flowing.
    if (until(t, [&] {
          if (node.empty() ? p.wait_blocked_in_read(milliseconds(0)) : waits_on(p.pid(), node, sim_->dir()))
            return true;
          need_running(node.empty() ? "it blocked in a read" : "it waited on " + node);
          return false;
        })) {
      // On the kernel the call shows before the driver has said its read
      // waits (the call may sleep on its way there): that comes first. A
      // read of something else never says so.
      until(kQuietTime, [&] { return sim_->read_waits(); });
      return;
    }
    timed_out(t, want);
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

}  // namespace devsim
