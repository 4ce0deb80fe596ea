// The board tests' one temporary-folder helper and one process runner.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace devsim {

using namespace std::chrono_literals;
using ms = std::chrono::milliseconds;

// Long enough for a program under qemu on a loaded machine to get there.
inline constexpr ms kEventTimeout = 15000ms;
// How long a test watches for something that must not happen.
inline constexpr ms kQuietTime = 400ms;

// A fresh folder under the system's temporary folder, removed with its
// contents at the end.
class TempFolder {
 public:
  explicit TempFolder(const std::string &prefix = "devsim");
  ~TempFolder();
  TempFolder(const TempFolder &) = delete;
  TempFolder &operator=(const TempFolder &) = delete;

  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

struct Result {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or -1 when ended by a signal
  int signal = 0;   // the signal that ended it
  bool timed_out = false;
};

// This process's environment without the variables named in `drop`, then
// `add` (NAME=value each, replacing any NAME there was).
std::vector<std::string> environment(const std::vector<std::string> &drop,
                                     const std::vector<std::string> &add);

// A child process with its standard output and error on pipes, standard
// input on /dev/null, no signal blocked or ignored.
class Process {
 public:
  // `env` is the whole environment of the child. With `merge_err` its
  // standard error goes to the pipe of its standard output.
  Process(const std::vector<std::string> &argv, const std::vector<std::string> &env,
          bool merge_err = false);
  virtual ~Process();
  Process(const Process &) = delete;
  Process &operator=(const Process &) = delete;

  int pid() const { return pid_; }
  std::string out();
  std::string err();
  // Called with each piece of output as it is read (true: standard error).
  void on_output(std::function<void(bool, std::string_view)> hook) { hook_ = std::move(hook); }
  // Reads what has come within `timeout`; returns at the first piece.
  void pump(ms timeout);
  // Waits until standard output holds `count` lines equal to `line`.
  bool wait_line(const std::string &line, int count = 1, ms timeout = kEventTimeout);
  // Waits until standard output holds at least `count` lines.
  bool wait_lines(size_t count, ms timeout = kEventTimeout);
  bool running();
  // Once it has ended: its exit status, or 128 + the signal that ended it.
  int end_status() const;
  // Sends `sig` as this machine numbers it.
  void kill_with(int sig);
  // Waits for the end; kills it with SIGKILL after `timeout`.
  Result wait(ms timeout = kEventTimeout);
  // Ends it with SIGKILL and collects what it wrote.
  Result kill();

 private:
  bool reap(bool block);

  int pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_;
  std::string err_;
  std::function<void(bool, std::string_view)> hook_;
  bool ended_ = false;
  int wstatus_ = 0;
};

// Runs a command to its end with this process's environment plus `env`.
Result capture(const std::vector<std::string> &argv, const std::vector<std::string> &env = {},
               ms timeout = kEventTimeout);

// The lines of `text`; an unfinished last line counts as one.
std::vector<std::string> lines(const std::string &text);

}  // namespace devsim
