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

// Both drivers present; a read with no word ready gives 0 bytes at once.
void add_both_drivers(Sim &sim) {
  for (const char *node : {"low_power", "backcardrv"}) {
    sim.add_driver(node);
    sim.set_read_mode(node, ReadMode::nowait);
  }
}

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
    add_both_drivers(sim);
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

// Each set-up installs its handler before it opens the driver and turns the
// notifications on, so a signal in between (here: while the driver holds the
// open) runs the handler, which finds no device yet, or is ignored; it never
// ends the program, and the set-up goes on.
TEST_P(MonitorSignals, SignalWhileTheDriverOpensIsHandled) {
  struct Sent {
    int sig;
    size_t lines;  // lines printed once it has been handled
  };
  struct Case {
    const char *program;
    const char *held;  // the driver whose open waits
    std::vector<Sent> sent;
    std::vector<std::string> out;  // the first lines of the output
  };
  const std::vector<std::string> lowpower_failed = {"read lowpower_signal_status fail",
                                                    "outof lowpower!"};
  const std::vector<std::string> setup_ok = {"F_SETOWN success", "F_GETFL success",
                                             "F_SETFL success", "F_SETSIG success"};
  const std::vector<std::string> backcar_requests_ok = {
      "IOCTL_ZEP_NOTIFY_APP_READY succesee", "IOCTL_ZEP_NOTIFY_ARM2_STOP succesee ",
      "IOCTL_ZEP_NOTIFY_ARM2_BUFF_MEMSET succesee", "IOCTL_BC_GPIOINIT succesee"};
  auto cat = [](std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto &p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  const Case cases[] = {
      {"evtmon",
       "low_power",
       {{kLowPowerSignal, 2}, {kSigio, 2}},
       cat({lowpower_failed, setup_ok})},
      {"evtmon_backcar",
       "backcardrv",
       {{kBackcarSignal, 6}, {kSigio, 6}, {kLowPowerSignal, 8}},
       cat({setup_ok,
            {"read backcar_signal_status fail", "outof backcar!"},
            {"lowpower_signal_status: 0", "outof lowpower!"},
            backcar_requests_ok,
            setup_ok})},
      {"lpwait",
       "low_power",
       {{kSigio, 2}},
       cat({lowpower_failed, {"wait for low power signal...", "lowpower_read_status: 0"}})},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.program);
    Sim sim;
    add_both_drivers(sim);
    sim.hold_opens(c.held);
    BoardProgram p(mode(), c.program, sim);
    ASSERT_TRUE(sim.wait_opened(c.held));
    for (const Sent &s : c.sent) {
      SCOPED_TRACE(s.sig);
      p.signal(s.sig);
      ASSERT_TRUE(p.wait_lines(s.lines)) << p.out();
    }
    sim.release_opens(c.held);
    ASSERT_TRUE(p.wait_lines(c.out.size())) << p.out();
    EXPECT_TRUE(p.running());
    std::vector<std::string> got = lines(p.kill().out);
    got.resize(c.out.size());
    EXPECT_EQ(joined(got), joined(c.out));
  }
}

DEVSIM_BOTH_WAYS(MonitorSignals);

}  // namespace
