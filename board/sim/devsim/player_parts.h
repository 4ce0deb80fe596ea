// What the player's files share: devsim's own signal, the failure of a step
// and the helpers that read a scenario line's words.
#pragma once

#include "player.h"
#include "words.h"

#include <chrono>
#include <csignal>
#include <stdexcept>
#include <string>
#include <vector>

namespace devsim {

// The first signal devsim got; the player stops at its next tick.
extern volatile sig_atomic_t pending_signal;

// How long the program's group has after SIGTERM before SIGKILL.
inline constexpr std::chrono::milliseconds kGrace = 500ms;

// A step that failed while playing: devsim ends with 125.
struct StepFailed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

inline void need_args(const Player::Line &l, size_t at_least) {
  if (l.words.size() < at_least) throw ScenarioError("too few arguments for " + shown(l.words[0]));
}

inline void most_args(const Player::Line &l, size_t at_most) {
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
std::string rest_of(const std::string &line, size_t tokens);
std::vector<std::string> split_words(const std::string &line);

// A time as a transcript shows it, in seconds.
std::string seconds_text(std::chrono::milliseconds t);

}  // namespace devsim
