// Time and the program's end: the tick that pumps output and events, the
// waits' loop, and ending the program.
#include "player_parts.h"

#include "words.h"

#include <poll.h>
#include <cerrno>
#include <cstring>
#include <thread>

namespace devsim {

using std::chrono::milliseconds;

volatile sig_atomic_t pending_signal = 0;

void note_signal(int sig) {
  if (pending_signal == 0) pending_signal = sig;
}

Program &Player::program() {
  if (!program_) throw StepFailed("the program has not been started");
  return *program_;
}

void Player::note_end() {
  if (!program_ || end_noted_ || program_->running()) return;
  {
    std::lock_guard lock(io_);
    program_->wait(milliseconds(2000));  // the rest of its output
    // What the drivers saw of it, its closes among them, comes before its
    // end: they are all in once it has ended. A descriptor still open is a
    // descendant's, closed when that ends.
    sim_->sync();
    end_noted_ = true;
  }
  finish_output();
  {
    std::lock_guard lock(io_);
    for (auto &[node, n] : open_now_)
      for (; n > 0; --n) event(node, "closed");
  }
  event("program", program_->signaled()
                       ? "ended by signal " +
                             signal_text(guest_signal(program_->mode(), program_->term_signal()))
                       : "exited with status " + std::to_string(program_->exit_code()));
}

void Player::tick(milliseconds slice) {
  if (pending_signal != 0) throw Interrupted{pending_signal};
  // A pipe whose reader went away: the next write would raise SIGPIPE.
  pollfd out{1, POLLOUT, 0};
  if (::poll(&out, 1, 0) == 1 && (out.revents & POLLERR) != 0) throw Interrupted{SIGPIPE};
  if (output_error_ != 0)
    throw StepFailed(std::string("cannot write devsim's output: ") + std::strerror(output_error_));
  if (deadline_ && std::chrono::steady_clock::now() >= *deadline_) {
    deadline_.reset();  // once: the clean-up after it ticks too
    throw StepFailed(deadline_why_);
  }
  if (program_ && !end_noted_) {
    program_->wait_readable(slice);
    std::lock_guard lock(io_);
    program_->drain();
  } else {
    std::this_thread::sleep_for(slice);
  }
  note_end();
}

bool Player::until(milliseconds timeout, const std::function<bool()> &done) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    tick(milliseconds(10));
  }
}

void Player::timed_out(milliseconds timeout, const std::string &for_what) {
  throw StepFailed("timed out after " + seconds_text(timeout) + " s waiting for " + for_what);
}

void Player::need_plugged(const std::string &node, const std::string &for_what) {
  if (unplugged_.count(node) != 0)
    throw StepFailed("the driver " + node + " was unplugged before " + for_what);
}

void Player::need_running(const std::string &for_what) {
  if (!end_noted_) return;
  std::string how = program_->signaled()
                        ? "ended by signal " +
                              signal_text(guest_signal(program_->mode(), program_->term_signal()))
                        : "exited with status " + std::to_string(program_->exit_code());
  throw StepFailed("the program " + how + " before " + for_what);
}

// Every descriptor of the power drivers is closed once the program has
// ended; those its descendants hold close as they end, ended here.
void Player::wait_closes() {
  bool held = false;
  for (const std::string &node : power_drivers_)
    held = held || !sim_->wait_closed(node, static_cast<int>(sim_->open_flags(node).size()),
                                      milliseconds(0));
  if (!held) return;
  std::lock_guard lock(io_);
  program_->end_descendants();
  sim_->sync();
}

void Player::end_group() {
  // Its last output is read here, not by the drivers' thread meanwhile,
  // which waits for this lock: what the program asks of the drivers as it
  // ends is served here too.
  std::lock_guard lock(io_);
  program_->end_group(kGrace, [this] {
    if (sim_) sim_->sync();
  });
}

void Player::end_program() {
  if (!program_ || end_noted_) return;
  ended_by_devsim_ = true;
  end_group();
  // Its end shows in the transcript, as when it ends by itself.
  note_end();
  finish_output();
}

}  // namespace devsim
