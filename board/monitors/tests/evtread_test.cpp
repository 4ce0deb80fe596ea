// evtread against the simulated drivers: two threads, one blocking request
// each, their lines in any interleaving.
#include "checks.h"

#include "board_numbers.h"

#include <fcntl.h>
#include <cstring>

using namespace devsim;
using namespace devsim::numbers;

namespace {

// Runs evtread against simulated backcar and low power drivers and checks its output, its exit
// status and the requests it makes. A test sets up the Sim first, with its drivers, answers and
// holds, because the program makes its requests as soon as it runs. It then takes the finished
// output from run, or steers a live BoardProgram while requests are held. The output usually goes
// to expect_threads, which sorts the lines by thread so that interleaving cannot affect the
// result.
const std::set<std::string> evtread_lines = {
    "open backcar driver fail!", "IOCTL_ZEP_OUTOF_READ succesee", "IOCTL_ZEP_OUTOF_READ fail!",
    "can't open low power!",     "open low power success",        "LOWPOWER_OUTOF_READ succesee",
    "LOWPOWER_OUTOF_READ fail!",
};

// The lines of each thread come in their own order; the two threads'
// lines may interleave.
void expect_threads(const std::string &out, const std::vector<std::string> &backcar,
                    const std::vector<std::string> &lowpower) {
  expect_whole_lines(out, evtread_lines);
  std::vector<std::string> got_backcar, got_lowpower;
  // A line naming "backcar" or "ZEP" belongs to the backcar thread and any other line to the low
  // power one. A new backcar message with neither word would land in the wrong list.
  for (const std::string &l : lines(out))
    (l.find("backcar") != std::string::npos || l.find("ZEP") != std::string::npos ? got_backcar
                                                                                  : got_lowpower)
        .push_back(l);
  // Comparing whole vectors checks order and number too, so a repeated or missing line fails.
  EXPECT_EQ(got_backcar, backcar) << out;
  EXPECT_EQ(got_lowpower, lowpower) << out;
}

class Evtread : public BoardTest {};

TEST_P(Evtread, BothDriversAbsent) {
  Sim sim;
  Result r = run(mode(), "evtread", sim);
  expect_threads(r.out, {"open backcar driver fail!", "IOCTL_ZEP_OUTOF_READ fail!"},
                 {"can't open low power!", "LOWPOWER_OUTOF_READ fail!"});
  EXPECT_EQ(r.status, 0);
}

TEST_P(Evtread, RequestResults) {
  struct Case {
    int result;
    const char *backcar;
    const char *lowpower;
  };
  // Only 0 counts as success: a positive result such as 3 must print the same failure line as -1.
  const Case cases[] = {
      {0, "IOCTL_ZEP_OUTOF_READ succesee", "LOWPOWER_OUTOF_READ succesee"},
      {-1, "IOCTL_ZEP_OUTOF_READ fail!", "LOWPOWER_OUTOF_READ fail!"},
      {3, "IOCTL_ZEP_OUTOF_READ fail!", "LOWPOWER_OUTOF_READ fail!"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.result);
    Sim sim;
    sim.add_driver("backcardrv");
    sim.add_driver("low_power");
    sim.set_answer("backcardrv", kBackcarOutOfRead, Answer{c.result, 16, std::nullopt});
    sim.set_answer("low_power", kLowPowerOutOfRead, Answer{c.result, 16, std::nullopt});
    Result r = run(mode(), "evtread", sim);
    // A successful open is reported by the low power thread alone, hence two lines there and one
    // for backcar.
    expect_threads(r.out, {c.backcar}, {"open low power success", c.lowpower});
    EXPECT_EQ(r.status, 0);
    auto reqs = sim.requests();
    // Exactly one request a thread, so a retry after the failing results would show up as a third.
    ASSERT_EQ(reqs.size(), 2u);
    for (const Request &q : reqs) {
      EXPECT_EQ(q.arg_kind, SIM_ARG_NONE);
      // Which thread asks first is up to the scheduler, so each request is matched by its node,
      // not by its position.
      EXPECT_EQ(q.request, q.node == "backcardrv" ? kBackcarOutOfRead : kLowPowerOutOfRead);
    }
    for (const char *node : {"backcardrv", "low_power"})
      EXPECT_EQ(sim.open_flags(node), std::vector<int>{kReadWrite}) << node;
  }
}

// Held requests released in either order: the program ends only when both
// threads have, and keeps waiting for the reverse-gear thread.
TEST_P(Evtread, HeldRequestsReleasedInEitherOrder) {
  for (bool lowpower_first : {true, false}) {
    SCOPED_TRACE(lowpower_first ? "low power first" : "reverse gear first");
    Sim sim;
    sim.add_driver("backcardrv");
    sim.add_driver("low_power");
    sim.hold("backcardrv", kBackcarOutOfRead);
    sim.hold("low_power", kLowPowerOutOfRead);
    BoardProgram p(mode(), "evtread", sim);
    // Both requests must have reached the driver before one is released; otherwise the program
    // might still be running only because a thread had not got that far.
    auto backcar = sim.wait_request("backcardrv", kBackcarOutOfRead);
    auto lowpower = sim.wait_request("low_power", kLowPowerOutOfRead);
    ASSERT_TRUE(backcar && lowpower);

    sim.release(lowpower_first ? *lowpower : *backcar);
    ASSERT_TRUE(p.wait_line(lowpower_first ? "LOWPOWER_OUTOF_READ succesee"
                                           : "IOCTL_ZEP_OUTOF_READ succesee"));
    // Gives a program that wrongly ends with its first thread time to exit before running() is
    // checked.
    std::this_thread::sleep_for(kQuietTime);
    EXPECT_TRUE(p.running()) << "ended with a request still held";

    sim.release(lowpower_first ? *backcar : *lowpower);
    Result r = p.wait();
    expect_threads(r.out, {"IOCTL_ZEP_OUTOF_READ succesee"},
                   {"open low power success", "LOWPOWER_OUTOF_READ succesee"});
    EXPECT_EQ(r.status, 0);
  }
}

// The error text as a line and status 255; the second failure does not wait
// for the reverse-gear thread, whose request is still held.
TEST_P(Evtread, ThreadCreationFails) {
  for (const char *which : {"1", "2"}) {
    SCOPED_TRACE(which);
    Sim sim;
    sim.add_driver("backcardrv");
    // Never released: in the "2" case a program that waited for this thread would hang and show up
    // as timed_out.
    sim.hold("backcardrv", kBackcarOutOfRead);
    Result r = run(mode(), "evtread", sim, {}, {std::string("DEVSIM_FAIL_THREAD=") + which});
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.out, std::string(std::strerror(EAGAIN)) + "\n");
    EXPECT_EQ(r.status, 255);
  }
}

DEVSIM_BOTH_WAYS(Evtread);

}  // namespace
