// Test side of the driver simulator: a fresh simulator folder whose control
// channel plays the drivers, and runners for the board programs, natively
// (LD_PRELOAD) or as the ARM build under qemu.
#pragma once

#include "control.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace devsim {

using namespace std::chrono_literals;
using ms = std::chrono::milliseconds;

// Long enough for a program under qemu on a loaded machine to get there.
inline constexpr ms kEventTimeout = 15000ms;
// How long a test watches for something that must not happen.
inline constexpr ms kQuietTime = 400ms;

enum class Mode { native, qemu };
const char *mode_name(Mode mode);
inline void PrintTo(Mode mode, std::ostream *os) { *os << mode_name(mode); }

enum class ReadMode { wait = SIM_READ_WAIT, nowait = SIM_READ_NOWAIT, fail = SIM_READ_FAIL };

// One request a program made of a simulated driver.
struct Request {
  uint64_t id = 0;
  std::string node; // base name, e.g. "low_power"
  uint32_t request = 0;
  int arg_kind = SIM_ARG_UNKNOWN;
  uint32_t value = 0; // the word or value the request carried
  int pid = 0;
  bool answered = false;
  bool abandoned = false; // the caller stopped waiting (a signal cut it short)
};

// How a driver sleeps on a request it holds: a signal cuts an interruptible
// wait short (the call fails with EINTR); an uninterruptible one lets the
// signal wait until the request is released.
enum class Hold { interruptible, uninterruptible };

struct Answer {
  int result = 0;
  int err = 0;                  // errno with result -1
  std::optional<uint32_t> word; // new content of an addressed word
};

class Sim {
public:
  Sim();
  ~Sim();
  Sim(const Sim &) = delete;
  Sim &operator=(const Sim &) = delete;

  const std::string &dir() const { return dir_; }

  // Makes the driver behind "/dev/<name>" present. Absent drivers fail open.
  void add_driver(const std::string &name);
  // Waits until the driver has been opened `count` times in all.
  bool wait_opened(const std::string &name, int count = 1, ms timeout = kEventTimeout);
  // The flags of each open of the driver so far, in order.
  std::vector<int> open_flags(const std::string &name);
  // Waits until `count` of its descriptors have been closed (or their process ended).
  bool wait_closed(const std::string &name, int count = 1, ms timeout = kEventTimeout);

  // Waits until programs have read from the driver `count` times in all.
  bool wait_reads(const std::string &name, int count = 1, ms timeout = kEventTimeout);

  // A status word for every open descriptor of the driver; each raises the
  // owner's notification signal once.
  void send_word(const std::string &name, int32_t word);
  void send_bytes(const std::string &name, std::string_view bytes);
  void set_read_mode(const std::string &name, ReadMode mode, int err = 5 /* EIO */);

  // How the driver answers a request from now on; default 0 (success).
  void set_answer(const std::string &name, uint32_t request, Answer answer);
  // From now on requests of this kind wait until released.
  void hold(const std::string &name, uint32_t request, Hold how = Hold::interruptible);
  // The first request of this kind not yet returned by this call.
  std::optional<Request> wait_request(const std::string &name, uint32_t request,
                                      ms timeout = kEventTimeout);
  void release(const Request &request, Answer answer = {});
  bool wait_abandoned(const Request &request, ms timeout = kEventTimeout);
  std::vector<Request> requests() const;

private:
  struct Driver {
    int listener = -1;
    std::vector<int> conns;
    int opened = 0;
    std::vector<int> open_flags;
    int closed = 0;
    int reads = 0;
    ReadMode read_mode = ReadMode::wait;
    int read_err = 5;
    std::map<uint32_t, Answer> answers;
    std::map<uint32_t, std::optional<Hold>> held;
  };
  struct Pending {
    int fd;
    uint32_t arg_kind;
    uint32_t value;
  };

  void serve();
  void handle_call(int conn);
  void reply(int conn, const sim_reply &r);
  Driver &driver(const std::string &name);
  bool wait_until(ms timeout, const std::function<bool()> &done);
  void wake();

  std::string dir_;
  int control_ = -1;
  int wake_[2] = {-1, -1};
  bool stop_ = false;
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::map<std::string, Driver> drivers_;
  std::vector<Request> log_;
  std::vector<bool> taken_;
  std::map<uint64_t, Pending> pending_;
  std::thread server_;
};

struct Result {
  std::string out;
  std::string err;
  int status = -1; // exit status, or -1 when ended by a signal
  int signal = 0;  // the signal that ended it
  bool timed_out = false;
};

// Where the build keeps a board program for `mode`. Throws when it is missing.
std::string program_path(Mode mode, const std::string &name);
// Why `mode` cannot run here, or empty when it can.
std::string mode_unavailable(Mode mode);

// A board program running against a simulator folder.
class Program {
public:
  Program(Mode mode, const std::string &name, const Sim &sim,
          const std::vector<std::string> &args = {}, const std::vector<std::string> &env = {});
  ~Program();
  Program(const Program &) = delete;
  Program &operator=(const Program &) = delete;

  int pid() const { return pid_; }
  std::string out();
  std::string err();
  // Waits until standard output holds `count` lines equal to `line`.
  bool wait_line(const std::string &line, int count = 1, ms timeout = kEventTimeout);
  // Waits until standard output holds at least `count` lines.
  bool wait_lines(size_t count, ms timeout = kEventTimeout);
  bool running();
  // Waits until its main thread sleeps in read(2), as in a driver's wait.
  bool wait_blocked_in_read(ms timeout = kEventTimeout);
  // Sends a signal numbered as the program sees it.
  void signal(int sig);
  // Waits for the end; kills it with SIGKILL after `timeout`.
  Result wait(ms timeout = kEventTimeout);
  // Ends it with SIGKILL and collects what it wrote.
  Result kill();

private:
  void pump(ms timeout);
  bool reap(bool block);

  Mode mode_;
  int pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_;
  std::string err_;
  bool ended_ = false;
  int wstatus_ = 0;
};

// Runs a program to its end.
Result run(Mode mode, const std::string &name, const Sim &sim,
           const std::vector<std::string> &args = {}, const std::vector<std::string> &env = {},
           ms timeout = kEventTimeout);

std::vector<std::string> lines(const std::string &text);

// Every board end-to-end test runs natively and as the ARM build under qemu.
class BoardTest : public ::testing::TestWithParam<Mode> {
protected:
  void SetUp() override;
  Mode mode() const { return GetParam(); }
};

struct ModeName {
  std::string operator()(const ::testing::TestParamInfo<Mode> &info) const {
    return mode_name(info.param);
  }
};

} // namespace devsim

#define DEVSIM_BOTH_WAYS(suite)                                                                    \
  INSTANTIATE_TEST_SUITE_P(Board, suite,                                                           \
                           ::testing::Values(::devsim::Mode::native, ::devsim::Mode::qemu),        \
                           ::devsim::ModeName())
