// Plays a scenario against one board program: the simulated drivers, the
// program's output as it comes and a timestamped line for each driver event.
// Each command is a row of one table, which parses its line into an action;
// a whole scenario file is parsed before the program starts.
#pragma once

#include "program.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace devsim {

// devsim's exit statuses beside the program's own.
inline constexpr int kBadUsage = 2;
inline constexpr int kStepFailed = 125;
inline constexpr int kCannotStart = 126;

// A scenario line that does not parse (or a scenario that cannot be read).
struct ScenarioError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// devsim ended by a signal of its own, after clean-up: exit 128 + `sig`.
struct Interrupted {
  int sig;
};

// Set from devsim's signal handlers; the player stops at its next tick.
void note_signal(int sig);

class Player {
 public:
  struct Line {
    std::string file;  // as messages name it
    int number = 0;
    std::string text;
    std::vector<std::string> words;
  };
  using Action = std::function<void()>;
  struct Command {
    const char *name;
    const char *args;  // the forms of its arguments, one a line
    const char *help;
    Action (Player::*parse)(const Line &);
  };
  static const std::vector<Command> &commands();

  // Events go to `log` (standard output when null), program lines to
  // standard output and error.
  explicit Player(const Target &target, FILE *log = nullptr);
  ~Player();

  // Reads and parses a whole scenario; throws ScenarioError naming the line.
  // Includes are found in `dir`.
  void load(std::istream &in, const std::string &name, const std::string &dir);
  // Plays what was loaded, then, with `stdin_lines`, the lines of standard
  // input as they come (each parsed when it arrives). Returns devsim's status.
  int play(bool stdin_lines);
  // After play: how devsim's own checks went (ok, usage, step-failed,
  // cannot-run, interrupted) and how the program ended (exited N, signal N,
  // stopped, ended by devsim, not started), whatever devsim's status.
  const char *verdict() const { return verdict_; }
  // The step waiting at `deadline` fails, saying `why`.
  void limit_run(std::chrono::steady_clock::time_point deadline, std::string why) {
    deadline_ = deadline;
    deadline_why_ = std::move(why);
  }
  std::string program_outcome() const;
  // Where a screen check that fails writes the picture it saw (default: the
  // current folder).
  void keep_screens_in(const std::string &dir);

 private:
  struct Step {
    Line line;
    Action run;
  };

  struct Answering;
  Answering answering(const Line &l, size_t at_least);

  Step parse_line(const Line &line);
  int load_from(std::istream &in, const std::string &name, const std::string &dir, int depth);
  bool next_stdin_line(std::string &line);
  int finish(const std::string &end_name);
  int fail(const Line &where, const std::string &why);

  // The commands' parsers.
  Action parse_driver(const Line &l);
  Action parse_file(const Line &l);
  Action parse_env(const Line &l);
  Action parse_limit(const Line &l);
  Action parse_start(const Line &l);
  Action parse_send(const Line &l);
  void send_burst(const std::string &node, const std::vector<int32_t> &words, size_t &sent);
  Action parse_send_bytes(const Line &l);
  Action parse_reads(const Line &l);
  Action parse_unplug(const Line &l);
  Action parse_answer(const Line &l);
  Action parse_fail(const Line &l);
  Action parse_hold(const Line &l);
  Action parse_release(const Line &l);
  Action parse_timeout(const Line &l);
  Action parse_wait(const Line &l);
  Action parse_sleep(const Line &l);
  Action parse_signal(const Line &l);
  Action parse_expect(const Line &l);
  Action parse_zone(const Line &l);
  Action parse_port(const Line &l);
  Action parse_stop(const Line &l);
  Action parse_include(const Line &l);
  Action parse_display(const Line &l);
  Action parse_camera(const Line &l);
  Action parse_screen(const Line &l);
  Action parse_host_screen(const Line &l);
  void host_screen(const std::string &request,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10));
  Action parse_carry(const Line &l);

  // The waits, each ticking until its condition holds or cannot any more.
  // A line of standard output (`stream` 0) or error (1) equal to `text`, or
  // matching `re` when there is one.
  Action wait_text(std::chrono::milliseconds timeout, int stream, std::string text,
                   std::optional<std::regex> re);
  Action wait_request(std::chrono::milliseconds timeout, std::string node, uint32_t request);
  Action wait_count(std::chrono::milliseconds timeout, std::string what, std::string node,
                    int count);
  // With `node`, any thread waiting on one of its descriptors.
  Action wait_blocked(std::chrono::milliseconds timeout, std::string node);
  Action wait_exit(std::chrono::milliseconds timeout, std::optional<int> status);

  Action zone_store(const Line &l);
  Action zone_dump(const Line &l);

  void need_power_node(const std::string &node) const;
  // A power driver or the zone: the drivers whose requests a scenario plays.
  void need_request_node(const std::string &node) const;
  // And the request none of another driver's.
  void need_request_of(const std::string &node, uint32_t request) const;
  Program &program();
  void start(const std::vector<std::string> &args);
  void port_bytes(std::string &got, size_t want, std::chrono::milliseconds timeout);

  // Pumps the program's output and the drivers' files for up to `slice`.
  void tick(std::chrono::milliseconds slice);
  // Ticks until `done` holds; false after the timeout.
  bool until(std::chrono::milliseconds timeout, const std::function<bool()> &done);
  [[noreturn]] void timed_out(std::chrono::milliseconds timeout, const std::string &for_what);
  // Throws when the program has ended, so that what it was waited for cannot come.
  void need_running(const std::string &for_what);
  // Throws when the driver has been unplugged (and not plugged in again).
  void need_plugged(const std::string &node, const std::string &for_what);
  void finish_output();
  void driver_event(const Event &e);
  // The display the scenario gave, and the pictures the program flushed.
  struct Screen;
  Screen &screen();
  // `ns`: when the program flushed it, on its CLOCK_MONOTONIC (0: unknown).
  void screen_flushed(int64_t ns);
  // Before words go to the reverse-gear driver: with `timed`, times the
  // pictures that follow the word until a screen check tells the latency;
  // without, forgets the timing of the word before.
  void time_from_word(int32_t word, bool timed);
  void tell_latency(Screen &s, const std::string &file,
                    const std::function<bool(const std::vector<uint8_t> &)> &passes);
  void note(const Event &e);
  void note_end();
  void wait_closes();
  // SIGTERM to the program's group, SIGKILL after the grace; the drivers
  // serve it meanwhile.
  void end_group();
  void end_program();

  // `drain`: what the program wrote so far comes first; devsim's own acts
  // drain before they act, since what comes after is the program's answer.
  void event(const std::string &key, const std::string &text, bool drain = true);
  void check(const std::string &text);
  void print_line(bool err, const std::string &line);
  void output(bool err, std::string_view chunk);
  void written(FILE *f);

  Target target_;
  FILE *log_;
  std::unique_ptr<Sim> sim_;
  std::unique_ptr<Program> program_;
  std::string port_received_;  // what the port received so far
  std::vector<Step> steps_;
  std::vector<std::string> env_;
  long sigpending_ = -1;
  std::chrono::milliseconds timeout_ = kEventTimeout;
  std::chrono::steady_clock::time_point t0_;
  // Held while reading the program's output or printing: the drivers'
  // thread reads what the program wrote before each event it prints.
  std::recursive_mutex io_;
  int output_error_ = 0;  // errno of a failed write of devsim's output
  std::string partial_[2];
  std::vector<std::string> lines_[2];  // the program's whole lines so far (out, err)
  size_t next_line_[2] = {0, 0};       // the first line a wait may match
  std::vector<std::string> power_drivers_;
  std::atomic<int> port_opens_{0};
  std::map<std::string, int> open_now_;  // open descriptors of the zone and the port
  std::atomic<int> activity_{0};         // lines printed and driver events so far
  std::string port_settings_;            // as last set, to show what a change changed
  std::atomic<bool> end_noted_{false};
  bool stopped_ = false;
  bool ended_by_devsim_ = false;  // still running when devsim ended it
  bool exit_checked_ = false;
  std::string stdin_buffer_;
  bool stdin_done_ = false;
  int stdin_lineno_ = 0;
  int stdin_refused_ = 0;  // lines of standard input that did not parse
  // What the parser knows of the lines before: drivers named, start seen.
  std::set<std::string> parsed_drivers_;
  std::set<std::string> unplugged_;  // while playing
  bool parsed_start_ = false;
  std::vector<std::string> including_;
  std::shared_ptr<Screen> screen_;
  bool parsed_display_ = false;
  std::string screens_dir_;  // where a failed screen check leaves what it saw
  uint32_t camera_width_ = 0, camera_height_ = 0;
  int camera_images_ = 0;
  int64_t word_ns_ = 0;  // when the driver made the last timed word readable
  std::string main_name_ = "stdin";
  int main_lines_ = 0;
  const char *verdict_ = "step-failed";
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  std::string deadline_why_;
};

}  // namespace devsim
