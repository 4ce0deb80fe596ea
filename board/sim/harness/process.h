// The board tests' one temporary-folder helper and one process runner.
#pragma once

#include <chrono>
#include <functional>
#include <stdexcept>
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

// A fresh folder PREFIX-PID-XXXXXX under the system's temporary folder,
// locked while it lives and removed with its contents at the end. Those its
// owner abandoned (killed outright) are removed by the next one made with the
// same prefix.
class TempFolder {
 public:
  explicit TempFolder(const std::string &prefix = "devsim");
  ~TempFolder();
  TempFolder(const TempFolder &) = delete;
  TempFolder &operator=(const TempFolder &) = delete;

  const std::string &path() const { return path_; }

 private:
  std::string path_;
  int lock_ = -1;
};

// Removes the folders PREFIX-PID-* of the system's temporary folder that are
// this user's, whose process PID is gone and that nobody holds locked (as a
// TempFolder holds its own).
void remove_abandoned_folders(const std::string &prefix);

// A program that could not be started; `error` is the errno value.
struct SpawnError : std::runtime_error {
  SpawnError(int error, const std::string &what) : std::runtime_error(what), error(error) {}
  int error;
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

// What a child's standard output and error are: pipes, or pseudo-terminals
// with output processing off (bytes arrive as written, and the C library
// flushes each line as it does on a terminal).
enum class Output { pipes, terminals };

// A child process in a process group of its own, with its standard output and
// error on pipes or terminals, standard input on /dev/null, no signal blocked
// or ignored.
//
// It starts under a keeper, a process of this one's that is its parent and
// the reaper of all it leaves behind (so every descendant stays below it, a
// child that calls setsid() too). Whatever ends this process, a SIGKILL
// included, the keeper sees it go and kills the program and every
// descendant; the program also dies if the keeper does.
class Process {
 public:
  // `env` is the whole environment of the child. With `merge_err` its
  // standard error goes where its standard output goes. With `own_user_ns`
  // it runs in a user namespace of its own, every user and group id of
  // this one's mapped to itself (this one's own alone when it is not root),
  // where the machine allows: the kernel then counts its pending signals
  // apart from those of the user's other processes.
  Process(const std::vector<std::string> &argv, const std::vector<std::string> &env,
          bool merge_err = false, Output output = Output::pipes, bool own_user_ns = false);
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
  // Waits up to `timeout` until output is there to read (or its end), without
  // reading it.
  void wait_readable(ms timeout);
  // Reads all output there is now, without waiting; true when some came.
  bool drain();
  // Waits until standard output holds `count` lines equal to `line`.
  bool wait_line(const std::string &line, int count = 1, ms timeout = kEventTimeout);
  // Waits until standard output holds at least `count` lines.
  bool wait_lines(size_t count, ms timeout = kEventTimeout);
  bool running();
  // Once it has ended: its exit status, or 128 + the signal that ended it.
  int end_status() const;
  // Sends `sig` as this machine numbers it. False when the process has ended
  // or the signal could not be sent (errno tells why).
  bool kill_with(int sig);
  // Ends its whole process group: SIGTERM, then SIGKILL after `grace` to it
  // and to every descendant; also ends what it left running after it ended
  // itself. Returns what it wrote.
  // `between`, when given, runs between the rounds of the grace (what the
  // program may need served to end).
  Result end_group(ms grace, const std::function<void()> &between = {});
  // Waits for the end; kills it and its descendants with SIGKILL after
  // `timeout`. Returns at its end with what it wrote until then, even when
  // a descendant still holds its output open.
  Result wait(ms timeout = kEventTimeout);
  // Ends it and every descendant with SIGKILL and collects what it wrote.
  Result kill();
  // Ends with SIGKILL every descendant it left running, as the end does.
  void end_descendants();
  // Whether it ended by a signal, and which; its exit status otherwise.
  bool signaled() const;
  int exit_code() const;
  int term_signal() const;

 private:
  bool reap(bool block);
  void take_notes(int timeout_ms);
  Result collect(bool timed_out);

  int pid_ = -1;
  int keeper_ = -1;
  int ctl_fd_ = -1;   // to the keeper; its end tells the keeper to end all
  int note_fd_ = -1;  // from the keeper: the program's start, its end
  int ends_ = 0;      // the keeper's "all ended" notes so far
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

// The whole content of a file; empty when it cannot be read.
std::string read_text(const std::string &path);

// The lines of `text`; an unfinished last line counts as one.
std::vector<std::string> lines(const std::string &text);

}  // namespace devsim
