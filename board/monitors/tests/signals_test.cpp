// The signals each monitor really catches and ignores once set up, as the
// kernel shows them in /proc/<pid>/status (under qemu a real-time signal's
// host number is the program's plus 2).
#include "checks.h"

#include "board_numbers.h"

#include <set>

using namespace devsim;
using namespace devsim::numbers;

namespace {

class MonitorSignals : public BoardTest {};

TEST_P(MonitorSignals, CatchesTheSignalsOfItsDrivers) {
  struct Case {
    const char *program;
    size_t setup_lines;  // lines printed once set up with both drivers present
    std::set<int> caught;
    std::set<int> not_caught;
    std::set<int> ignored;
  };
  const Case cases[] = {
      {"evtmon", 4, {kLowPowerSignal}, {kBackcarSignal, kSigio}, {kSigio}},
      {"evtmon_backcar", 12, {kLowPowerSignal, kBackcarSignal}, {kSigio}, {kSigio}},
      {"lpwait", 1, {kSigio}, {kLowPowerSignal}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.program);
    Sim sim;
    sim.add_driver("low_power");
    sim.add_driver("backcardrv");
    BoardProgram p(mode(), c.program, sim);
    ASSERT_TRUE(p.wait_lines(c.setup_lines)) << p.out();
    const std::set<int> caught = p.caught_signals();
    const std::set<int> ignored = p.ignored_signals();
    for (int sig : c.caught) EXPECT_EQ(caught.count(sig), 1u) << "signal " << sig << " not caught";
    // qemu itself catches the signals whose default ends the process.
    if (mode() == Mode::native) {
      for (int sig : c.not_caught)
        EXPECT_EQ(caught.count(sig), 0u) << "signal " << sig << " caught";
    }
    for (int sig : c.ignored)
      EXPECT_EQ(ignored.count(sig), 1u) << "signal " << sig << " not ignored";
  }
}

DEVSIM_BOTH_WAYS(MonitorSignals);

}  // namespace
