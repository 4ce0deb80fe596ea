// The checks of the program: running or not, quiet, its signals.
#include "player_parts.h"

#include "words.h"

namespace devsim {

using std::chrono::milliseconds;

// Turns an expect line into an action that checks the program when its step is played. Wrong words
// throw ScenarioError during parsing, while a check that does not hold throws StepFailed from the
// action. The running, not running and quiet checks call tick before they look at the Player's
// state.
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
      // The condition is never true, so the wait cannot end early. Activity is compared only
      // afterwards: a line printed at once still fails the step at the end of t.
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
    // The set is read once, so the listed signals are judged against the same state. The first one
    // missing ends the step.
    const std::set<int> have = what == "caught" ? p.caught_signals() : p.ignored_signals();
    for (int sig : sigs) {
      if (have.count(sig) == 0) throw StepFailed("signal " + signal_text(sig) + " is not " + what);
      check("signal " + signal_text(sig) + " " + what);
    }
  };
}

}  // namespace devsim
