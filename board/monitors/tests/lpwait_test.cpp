// lpwait against the simulated power driver: its loop reads and its SIGIO
// handler share the descriptor and standard output.
#include "checks.h"

#include "board_numbers.h"

#include <fcntl.h>
#include <chrono>
#include <csignal>
#include <fstream>
#include <iterator>
#include <mutex>

using namespace devsim;
using namespace devsim::numbers;

namespace {

const char *const start_line = "wait for low power signal...";

// Every line lpwait may print while a status word `word` is about.
std::set<std::string> lpwait_lines(std::initializer_list<int32_t> words) {
  std::set<std::string> s = {start_line,
                             "can't open low power!",
                             "read lowpower_read_status fail",
                             "read lowpower_signal_status fail",
                             "into lowpower!",
                             "outof lowpower!"};
  for (int32_t w : words) {
    s.insert(status_line("lowpower_read_status", w));
    s.insert(status_line("lowpower_signal_status", w));
  }
  return s;
}

size_t count(const std::string &out, const std::string &line) {
  auto all = lines(out);
  return static_cast<size_t>(std::count(all.begin(), all.end(), line));
}

// Stops the program and waits until the kernel shows it stopped.
bool stop(Program &p) {
  p.kill_with(SIGSTOP);
  const std::string path = "/proc/" + std::to_string(p.pid()) + "/stat";
  for (auto deadline = std::chrono::steady_clock::now() + kEventTimeout;
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(2ms)) {
    std::ifstream f(path);
    std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    size_t at = stat.rfind(") ");
    if (at != std::string::npos && at + 2 < stat.size() && stat[at + 2] == 'T') return true;
  }
  return false;
}

class Lpwait : public BoardTest {};

TEST_P(Lpwait, PowerDriverAbsent) {
  Sim sim;
  Result r = run(mode(), "lpwait", sim);
  EXPECT_EQ(
      r.out,
      "can't open low power!\nwait for low power signal...\nread lowpower_read_status fail\n");
  EXPECT_EQ(r.status, 1);
}

// A read of 0 bytes is a success; the line repeats the last value, 0 at first.
// After each read the loop pauses 100 ms: a pause is never shorter, and even
// a slow machine makes some rounds in well under half a second.
TEST_P(Lpwait, ZeroByteReadsRepeatTheValue) {
  using clock = std::chrono::steady_clock;
  std::mutex m;
  std::vector<clock::time_point> reads;
  Sim sim;
  // Stamped before the driver answers, so the program's pause lies between two stamps.
  sim.on_event([&](const Event &e) {
    std::lock_guard lock(m);
    if (e.kind == Event::Kind::read) reads.push_back(clock::now());
  });
  sim.add_driver("low_power");
  sim.set_read_mode("low_power", ReadMode::nowait);
  BoardProgram p(mode(), "lpwait", sim);
  ASSERT_TRUE(p.wait_line("lowpower_read_status: 0", 6));
  EXPECT_TRUE(p.running());
  Result r = p.kill();
  EXPECT_EQ(lines(r.out)[0], start_line);
  expect_whole_lines(r.out, {start_line, "lowpower_read_status: 0"});
  EXPECT_EQ(sim.open_flags("low_power"), std::vector<int>{kReadWrite});

  std::lock_guard lock(m);
  ASSERT_GE(reads.size(), 6u);
  auto shortest = clock::duration::max();
  for (size_t i = 1; i < reads.size(); ++i) {
    auto pause = reads[i] - reads[i - 1];
    EXPECT_GE(pause, 100ms) << "read " << i;
    shortest = std::min(shortest, pause);
  }
  EXPECT_LT(shortest, 500ms);
}

// Words the driver has before the notifications are on raise no signal: the
// loop reads them one a round, as signed values, and a short read leaves the
// rest of the last value.
TEST_P(Lpwait, LoopPrintsEachWordSigned) {
  auto word = [](int32_t w) { return std::string(reinterpret_cast<const char *>(&w), sizeof w); };
  struct Case {
    std::string bytes;
    const char *line;
  };
  const Case cases[] = {
      {word(2), "lowpower_read_status: 2"},
      {word(-1), "lowpower_read_status: -1"},
      {word(INT32_MAX), "lowpower_read_status: 2147483647"},
      {word(INT32_MIN), "lowpower_read_status: -2147483648"},
      {std::string("\x05\x00", 2), "lowpower_read_status: -2147483643"},  // 0x80000005
  };
  Sim sim;
  sim.add_driver("low_power");
  sim.set_read_mode("low_power", ReadMode::nowait);
  sim.hold_opens("low_power");
  BoardProgram p(mode(), "lpwait", sim);
  ASSERT_TRUE(sim.wait_opened("low_power"));
  // Stopped, it takes the driver's answer to the open only after the words.
  ASSERT_TRUE(stop(p));
  sim.release_opens("low_power");
  std::vector<std::string> expected = {start_line};
  for (const Case &c : cases) {
    sim.send_bytes("low_power", c.bytes);
    expected.push_back(c.line);
  }
  expected.push_back(expected.back());  // an empty read keeps the value
  p.kill_with(SIGCONT);
  ASSERT_TRUE(p.wait_lines(expected.size())) << p.out();
  Result r = p.kill();
  auto all = lines(r.out);
  all.resize(expected.size());
  EXPECT_EQ(joined(all), joined(expected));
}

// The loop waits in the driver; the word comes to it or to the handler,
// whichever the driver gives it to, and later empty reads repeat the value.
TEST_P(Lpwait, WordReachesLoopOrHandler) {
  Sim sim;
  sim.add_driver("low_power");
  BoardProgram p(mode(), "lpwait", sim);
  ASSERT_TRUE(p.wait_line(start_line));
  ASSERT_TRUE(sim.wait_reads("low_power"));
  ASSERT_TRUE(p.wait_blocked_in_read());
  sim.set_read_mode("low_power", ReadMode::nowait);
  sim.send_word("low_power", 5);
  ASSERT_TRUE(p.wait_line("outof lowpower!"));
  const std::string out = p.out();
  if (count(out, "lowpower_signal_status: 0") == 1) {
    ASSERT_TRUE(p.wait_line("lowpower_read_status: 5", 3));  // the loop had it
  } else {
    EXPECT_EQ(count(out, "lowpower_signal_status: 5"), 1u) << out;
    ASSERT_TRUE(p.wait_line("lowpower_read_status: 0", 2));  // the handler had it
  }
  Result r = p.kill();
  expect_whole_lines(r.out, lpwait_lines({0, 5}));
}

// The handler's lines come whole and together, between the loop's lines.
TEST_P(Lpwait, HandlerReportsEachWord) {
  struct Case {
    int32_t word;
    const char *transition;
  };
  const Case cases[] = {
      {1, "into lowpower!"},
      {0, "outof lowpower!"},
      {2, "outof lowpower!"},
      {-1, "outof lowpower!"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.word);
    // The loop reads now and then too and may take the word first; try again then.
    for (int attempt = 0;; ++attempt) {
      Sim sim;
      sim.add_driver("low_power");
      sim.set_read_mode("low_power", ReadMode::nowait);
      BoardProgram p(mode(), "lpwait", sim);
      ASSERT_TRUE(p.wait_line("lowpower_read_status: 0"));
      sim.send_word("low_power", c.word);
      bool handled = p.wait_line(c.transition, 1, attempt < 2 ? 2000ms : kEventTimeout);
      Result r = p.kill();
      if (!handled && attempt < 2) continue;
      ASSERT_TRUE(handled) << r.out;
      expect_whole_lines(r.out, lpwait_lines({0, c.word}));
      auto all = lines(r.out);
      auto at = std::find(all.begin(), all.end(), status_line("lowpower_signal_status", c.word));
      ASSERT_NE(at, all.end()) << r.out;
      ASSERT_NE(at + 1, all.end());
      EXPECT_EQ(*(at + 1), c.transition);
      break;
    }
  }
}

// A notification that cuts the loop's waiting read short is not a failed read.
TEST_P(Lpwait, InterruptedReadIsMadeAgain) {
  Sim sim;
  sim.add_driver("low_power");
  BoardProgram p(mode(), "lpwait", sim);
  ASSERT_TRUE(p.wait_line(start_line));
  ASSERT_TRUE(sim.wait_reads("low_power"));
  ASSERT_TRUE(p.wait_blocked_in_read());
  sim.set_read_mode("low_power", ReadMode::nowait);
  p.signal(kSigio);
  ASSERT_TRUE(p.wait_line("lowpower_read_status: 0", 2));
  EXPECT_TRUE(p.running());
  Result r = p.kill();
  EXPECT_EQ(r.out.find("fail"), std::string::npos) << r.out;
  auto all = lines(r.out);
  ASSERT_GE(all.size(), 4u);
  EXPECT_EQ(joined({all[0], all[1], all[2], all[3]}),
            joined({start_line, "lowpower_signal_status: 0", "outof lowpower!",
                    "lowpower_read_status: 0"}));
}

// A failed handler read closes the device; the loop's next read fails and
// the program ends with status 1.
TEST_P(Lpwait, FailedHandlerReadEndsTheLoop) {
  Sim sim;
  sim.add_driver("low_power");
  sim.set_read_mode("low_power", ReadMode::nowait);
  BoardProgram p(mode(), "lpwait", sim);
  ASSERT_TRUE(p.wait_line("lowpower_read_status: 0"));
  sim.set_read_mode("low_power", ReadMode::fail);
  sim.send_word("low_power", 1);
  Result r = p.wait();
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(sim.wait_closed("low_power"));
  auto all = lines(r.out);
  ASSERT_GE(all.size(), 3u);
  EXPECT_EQ(joined({all.end() - 3, all.end()}),
            "read lowpower_signal_status fail\noutof lowpower!\nread lowpower_read_status fail\n");
  expect_whole_lines(r.out, lpwait_lines({0}));
}

DEVSIM_BOTH_WAYS(Lpwait);

}  // namespace
