// The drivers' side of the simulator: a fresh simulator folder whose control
// channel and driver entries play the board's drivers to whatever program
// runs against it. Shared by devsim and the tests; it starts no program.
#pragma once

#include "control.h"
#include "process.h"

#include <poll.h>
#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace devsim {

enum class ReadMode { wait = SIM_READ_WAIT, nowait = SIM_READ_NOWAIT, fail = SIM_READ_FAIL };

// One request a program made of a simulated driver.
struct Request {
  uint64_t id = 0;
  std::string node;  // base name, e.g. "low_power"
  uint32_t request = 0;
  int arg_kind = SIM_ARG_UNKNOWN;
  uint32_t value = 0;  // the word or value the request carried
  int pid = 0;
  bool answered = false;
  bool abandoned = false;  // the caller stopped waiting (a signal cut it short)
};

// How a driver sleeps on a request it holds: a signal cuts an interruptible
// wait short (the call fails with EINTR); an uninterruptible one lets the
// signal wait until the request is released.
enum class Hold { interruptible, uninterruptible };

struct Answer {
  int result = 0;
  int err = 0;                   // errno with result -1
  std::optional<uint32_t> word;  // new content of an addressed word
};

// Something a program did to a simulated driver, and what the driver did.
struct Event {
  enum class Kind { open, close, read, request, release, abandon, note };
  Kind kind = Kind::open;
  std::string node;                     // base name, e.g. "low_power"
  int flags = 0;                        // open: the flags of the open
  ReadMode read_mode = ReadMode::wait;  // read: how the read behaves
  int err = 0;                          // read: errno of a failing read
  Request request;                      // request, release, abandon
  bool held = false;                    // request: held until released
  Answer answer;                        // request answered at once, release
  std::string text;                     // note: what a device said it did
};

// Plays the drivers behind a fresh simulator folder: the simulator
// library's (drivers.cpp) or, built for the board's kernel, the kernel
// module's through its control device (drivers-kernel.cpp). Calls that misuse
// a driver (a word with no program listening, releasing what is not held)
// throw std::runtime_error.
class Sim {
 public:
  Sim();
  ~Sim();
  Sim(const Sim &) = delete;
  Sim &operator=(const Sim &) = delete;

  // Whether programs run with the simulator library preloaded (else the
  // drivers are the kernel's and a program runs as it is).
  static bool preloaded();
  // Why these drivers cannot play a scenario command (its words), or empty.
  static std::string cannot_play(const std::vector<std::string> &words);

  const std::string &dir() const;

  // Called for each event from the thread that serves the drivers, in the
  // order they happen, before the program sees the driver's answer. It must
  // not call back into the Sim.
  // With `outer`, events are delivered with it held, taken before the Sim's
  // own lock, so that a thread holding it may call sync().
  void on_event(std::function<void(const Event &)> hook, std::recursive_mutex *outer = nullptr);

  // Delivers at once the events the drivers have seen so far but not yet
  // delivered, unless another thread is delivering (the kernel's drivers
  // log their events, read after the fact; the simulator's serves what is
  // ready: the closes of a program that has ended are all in when it
  // returns).
  void sync();

  // Makes the driver behind "/dev/<name>" present. Absent drivers fail open.
  void add_driver(const std::string &name);
  // Waits until the driver has been opened `count` times in all.
  bool wait_opened(const std::string &name, int count = 1, ms timeout = kEventTimeout);
  // The flags of each open of the driver so far, in order.
  std::vector<int> open_flags(const std::string &name);
  // Waits until `count` of its descriptors have been closed (or their process ended).
  bool wait_closed(const std::string &name, int count = 1, ms timeout = kEventTimeout);

  // From now on an open of the driver, once the driver has seen it, waits
  // until release_opens; words may be sent to it meanwhile.
  void hold_opens(const std::string &name);
  void release_opens(const std::string &name);

  // Waits until programs have read from the driver `count` times in all.
  bool wait_reads(const std::string &name, int count = 1, ms timeout = kEventTimeout);
  // Whether the drivers have delivered that a read of theirs waits now (the
  // simulator's drivers deliver it before the read can wait: always true).
  bool read_waits() const;

  // A status word for every open descriptor of the driver; each raises the
  // owner's notification signal once. When a program's queue is full the
  // message waits for room, calling `while_full` (default: a short sleep)
  // between tries, for up to kEventTimeout.
  void send_word(const std::string &name, int32_t word,
                 const std::function<void()> &while_full = {});
  void send_bytes(const std::string &name, std::string_view bytes,
                  const std::function<void()> &while_full = {});
  // Status words as one burst (kBurstWords at most), each as send_word sends
  // it; `sent` counts those that went, also when one fails.
  static constexpr size_t kBurstWords = 256;
  void send_words(const std::string &name, const std::vector<int32_t> &words, size_t &sent,
                  const std::function<void()> &while_full = {});
  // When the driver made the last word (or run of bytes) sent to the node
  // readable: the driver's own CLOCK_MONOTONIC in nanoseconds, the program's
  // clock too (the kernel's, for its module); 0 before any.
  int64_t word_sent_ns(const std::string &name) const;
  void set_read_mode(const std::string &name, ReadMode mode, int err = 5 /* EIO */);
  // Only the next read fails with `err`; then reads behave as before.
  void fail_next_read(const std::string &name, int err = 5 /* EIO */);
  // Takes the driver away while programs may hold it: its entry goes, so
  // opens fail as for an absent driver, and its open descriptors hang up
  // (reads see the end). add_driver plugs it in again.
  void remove_driver(const std::string &name);

  // How the driver answers a request from now on; default 0 (success).
  void set_answer(const std::string &name, uint32_t request, Answer answer);
  // A driver that serves requests itself (the zone) and asks first: requests
  // with no answer set are answered SIM_SERVE_AS_USUAL.
  void serve_as_usual(const std::string &name);
  // From now on requests of this kind wait until released.
  void hold(const std::string &name, uint32_t request, Hold how = Hold::interruptible);
  // The first request of this kind not yet returned by this call.
  std::optional<Request> wait_request(const std::string &name, uint32_t request,
                                      ms timeout = kEventTimeout);
  void release(const Request &request, Answer answer = {});
  // The oldest request of this kind still held.
  std::optional<Request> held_request(const std::string &name, uint32_t request) const;
  bool wait_abandoned(const Request &request, ms timeout = kEventTimeout);
  std::vector<Request> requests() const;

  // The parameter zone behind "/dev/<name>": present, blank until stored to,
  // serving its requests as usual.
  void add_zone(const std::string &name);
  // Stores `bytes` at `at` of the zone's layout (vlm_zone.h).
  void zone_write(off_t at, std::string_view bytes);
  // `size` bytes from `at` of the zone's layout (zeros past its end).
  std::string zone_read(off_t at, size_t size);
  // Writes a steering file of the folder (see the table in docs/devsim.md).
  void steer(const std::string &name, const std::string &text);

  // The serial port behind "/dev/<name>", kept open by the player so that
  // its settings outlive the program.
  void add_port(const std::string &name);
  bool port_settings(termios &t);
  // Appends what the program sent through the port since the last call.
  void port_drain(std::string &received);
  // Gives the program bytes to read from the port; how many it took.
  size_t port_write(std::string_view bytes);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace devsim
