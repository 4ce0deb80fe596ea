// The signals each monitor really catches and ignores once set up, as the
// kernel shows them in /proc/<pid>/status (under qemu a real-time signal's
// host number is the program's plus 2).
#include "checks.h"

#include "board_numbers.h"

#include <algorithm>
#include <set>
#include <vector>

using namespace devsim;
using namespace devsim::numbers;

namespace {

class MonitorSignals : public BoardTest {};

// Each caught signal, sent from outside, runs its handler: with no word
// ready the handler reports status 0. Under qemu this is the check that
// counts, since qemu itself catches every signal whose default is to end
// the process.
TEST_P(MonitorSignals, CatchesTheSignalsOfItsDrivers) {
  struct Handled {
    int sig;
    const char *status;
    const char *transition;
  };
  struct Case {
    const char *program;
    size_t setup_lines;  // lines printed once set up with both drivers present
    std::vector<Handled> handled;
    std::set<int> not_caught;
    std::set<int> ignored;
  };
  const Handled lowpower = {kLowPowerSignal, "lowpower_signal_status: 0", "outof lowpower!"};
  const Handled backcar = {kBackcarSignal, "backcar_signal_status: 0", "outof backcar!"};
  const Handled sigio = {kSigio, "lowpower_signal_status: 0", "outof lowpower!"};
  const Case cases[] = {
      {"evtmon", 4, {lowpower}, {kBackcarSignal, kSigio}, {kSigio}},
      {"evtmon_backcar", 12, {lowpower, backcar}, {kSigio}, {kSigio}},
      {"lpwait", 1, {sigio}, {kLowPowerSignal}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.program);
    Sim sim;
    for (const char *node : {"low_power", "backcardrv"}) {
      sim.add_driver(node);
      sim.set_read_mode(node, ReadMode::nowait);
    }
    BoardProgram p(mode(), c.program, sim);
    ASSERT_TRUE(p.wait_lines(c.setup_lines)) << p.out();
    const std::set<int> caught = p.caught_signals();
    const std::set<int> ignored = p.ignored_signals();
    for (const Handled &h : c.handled)
      EXPECT_EQ(caught.count(h.sig), 1u) << "signal " << h.sig << " not caught";
    if (mode() == Mode::native) {
      for (int sig : c.not_caught)
        EXPECT_EQ(caught.count(sig), 0u) << "signal " << sig << " caught";
    }
    for (int sig : c.ignored)
      EXPECT_EQ(ignored.count(sig), 1u) << "signal " << sig << " not ignored";

    for (const Handled &h : c.handled) {
      SCOPED_TRACE(h.sig);
      p.signal(h.sig);
      ASSERT_TRUE(p.wait_line(h.transition)) << p.out();
      auto all = lines(p.out());
      auto at = std::find(all.begin(), all.end(), h.status);
      ASSERT_NE(at, all.end()) << p.out();
      ASSERT_NE(at + 1, all.end());
      EXPECT_EQ(*(at + 1), h.transition);
      EXPECT_TRUE(p.running());
    }
  }
}

DEVSIM_BOTH_WAYS(MonitorSignals);

}  // namespace
