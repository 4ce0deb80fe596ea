// Playing a scenario: the drivers set up, the steps in order, then the lines
// of standard input as they come, and devsim's status at the end.
#include "player_parts.h"

#include "../sim.h"
#include "words.h"

#include <poll.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <fstream>

namespace devsim {

using std::chrono::milliseconds;

Player::Player(const Target &target, FILE *log)
    : target_(target), log_(log != nullptr ? log : stdout), t0_(std::chrono::steady_clock::now()) {}

Player::~Player() {
  // No event may reach a player on its way out.
  if (sim_) sim_->on_event(nullptr);
  if (program_) program_->end_group(kGrace);
  // Its thread ends before the lock it took to deliver goes.
  sim_.reset();
}

int Player::fail(const Line &where, const std::string &why) {
  end_program();
  std::lock_guard lock(io_);
  std::fprintf(stderr, "devsim: %s:%d: %s\n", where.file.c_str(), where.number, why.c_str());
  return kStepFailed;
}

bool Player::next_stdin_line(std::string &line) {
  for (;;) {
    size_t nl = stdin_buffer_.find('\n');
    if (nl != std::string::npos || (stdin_done_ && !stdin_buffer_.empty())) {
      std::string text = stdin_buffer_.substr(0, nl);
      stdin_buffer_.erase(0, nl == std::string::npos ? std::string::npos : nl + 1);
      if (!text.empty() && text.back() == '\r') text.pop_back();
      ++stdin_lineno_;
      line = std::move(text);
      return true;
    }
    if (stdin_done_) return false;
    // The program's output and the drivers' events go on while the next
    // line is awaited.
    until(std::chrono::hours(24 * 365), [&] {
      pollfd p{0, POLLIN, 0};
      if (::poll(&p, 1, 0) != 1) return false;
      char buf[4096];
      ssize_t n = ::read(0, buf, sizeof buf);
      if (n < 0 && errno == EINTR) return false;
      if (n <= 0)
        stdin_done_ = true;
      else
        stdin_buffer_.append(buf, static_cast<size_t>(n));
      return true;
    });
  }
}

int Player::play(bool stdin_lines) {
  sim_ = std::make_unique<Sim>();
  // The devices note what they do, each before the call returns.
  std::ofstream(sim_->dir() + "/" + SIM_NOTES_ENTRY);
  sim_->on_event([this](const Event &e) { driver_event(e); }, &io_);
  const Line *current = nullptr;
  Line from_stdin;
  std::string text;
  try {
    for (const Step &s : steps_) {
      current = &s.line;
      s.run();
    }
    while (stdin_lines && next_stdin_line(text)) {
      if (is_remark(text)) continue;
      Step s;
      try {
        from_stdin = Line{"stdin", stdin_lineno_, text, split_words(text)};
        s = parse_line(from_stdin);
      } catch (const ScenarioError &e) {
        // Said, and the next line read: one typed again need not start over.
        std::lock_guard lock(io_);
        std::fprintf(stderr, "devsim: stdin:%d: %s\n", stdin_lineno_, e.what());
        ++stdin_refused_;
        continue;
      }
      current = &from_stdin;
      s.run();
    }
    current = nullptr;
    return finish(stdin_lines ? "stdin:" + std::to_string(stdin_lineno_) + " (end)"
                              : main_name_ + ":" + std::to_string(main_lines_) + " (end)");
  } catch (const SpawnError &e) {
    end_program();
    std::fprintf(stderr, "devsim: %s\n", e.what());
    verdict_ = "cannot-run";
    return kCannotStart;
  } catch (const Interrupted &) {
    end_program();
    verdict_ = "interrupted";
    throw;
  } catch (const std::exception &e) {
    verdict_ = "step-failed";
    if (current == nullptr) {
      end_program();
      std::fprintf(stderr, "devsim: %s\n", e.what());
      return kStepFailed;
    }
    return fail(*current, e.what());
  }
}

int Player::finish(const std::string &end) {
  verdict_ = "step-failed";
  if (!program_) {
    std::fprintf(stderr, "devsim: %s: the scenario never starts the program\n", end.c_str());
    return kStepFailed;
  }
  if (!stopped_ && !until(timeout_, [&] { return end_noted_.load(); })) {
    end_program();
    std::fprintf(stderr, "devsim: %s: the program is still running at the end of the scenario\n",
                 end.c_str());
    return kStepFailed;
  }
  wait_closes();
  // The program's last lines and the drivers' last words are out.
  tick(milliseconds(0));
  if (stdin_refused_ > 0) {
    std::fprintf(stderr, "devsim: %s: %d line%s of standard input did not parse\n", end.c_str(),
                 stdin_refused_, stdin_refused_ == 1 ? "" : "s");
    verdict_ = "usage";
    return kBadUsage;
  }
  verdict_ = "ok";
  if (stopped_ || exit_checked_) return 0;
  return program_->end_status();
}

std::string Player::program_outcome() const {
  if (!program_) return "not started";
  if (stopped_) return "stopped";
  if (!end_noted_ || ended_by_devsim_) return "ended by devsim";
  if (program_->signaled())
    return "signal " + std::to_string(guest_signal(program_->mode(), program_->term_signal()));
  return "exited " + std::to_string(program_->exit_code());
}

}  // namespace devsim
