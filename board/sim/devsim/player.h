// Plays a scenario against one board program: the simulated drivers, the
// program's output as it comes and a timestamped line for each driver event.
#pragma once

#include "harness.h"

#include <chrono>
#include <cstdio>
#include <istream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace devsim {

// devsim's exit statuses beside the program's own.
inline constexpr int kStepFailed = 125;
inline constexpr int kCannotStart = 126;

class Player {
 public:
  explicit Player(const Target &target);
  ~Player();

  // Plays the scenario read from `in` (named `name` in messages) and returns
  // devsim's exit status.
  int play(std::istream &in, const std::string &name);

 private:
  struct Port;

  // One command; throws std::runtime_error when the step fails.
  void step(const std::vector<std::string> &words, const std::string &line);
  void start(const std::vector<std::string> &args);
  void wait(const std::vector<std::string> &words, const std::string &line);
  void zone(const std::vector<std::string> &words);
  void port(const std::vector<std::string> &words);
  void expect(const std::vector<std::string> &words);

  Program &program();
  // Pumps the program's output and the drivers' files for up to `slice`.
  void tick(std::chrono::milliseconds slice);
  // Ticks until `done` holds; false after the timeout.
  template <typename F>
  bool until(std::chrono::milliseconds timeout, F done);
  void finish_output();
  void watch_files();
  void note_end();
  void wait_closes();

  void event(const std::string &key, const std::string &text);
  void print_line(bool err, const std::string &line);
  void output(bool err, std::string_view chunk);

  Target target_;
  Sim sim_;
  std::unique_ptr<Program> program_;
  std::unique_ptr<Port> port_;
  std::vector<std::string> env_;
  long sigpending_ = -1;
  std::chrono::milliseconds timeout_ = kEventTimeout;
  std::chrono::steady_clock::time_point t0_;
  std::mutex print_;
  std::string partial_[2];
  std::vector<std::string> lines_;  // the program's whole output lines so far
  size_t next_line_ = 0;            // the first line a `wait line` may match
  std::vector<std::string> power_drivers_;
  bool zone_ = false;
  size_t zone_log_seen_ = 0;
  size_t port_opens_seen_ = 0;
  bool end_noted_ = false;
  bool stopped_ = false;
};

}  // namespace devsim
