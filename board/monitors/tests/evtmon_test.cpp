// evtmon and its test build with the reverse-gear set-up, run against the
// simulated drivers.
#include "checks.h"

#include "board_numbers.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <algorithm>
#include <csignal>

using namespace devsim;
using namespace devsim::numbers;

namespace {

const std::vector<std::string> lowpower_setup_ok = {"F_SETOWN success", "F_GETFL success",
                                                    "F_SETFL success", "F_SETSIG success"};
const std::vector<std::string> setup_fail = {"F_SETOWN fail", "F_GETFL fail", "F_SETFL fail",
                                             "F_SETSIG fail"};

class Evtmon : public BoardTest {};

TEST_P(Evtmon, PowerDriverAbsentThenSilence) {
  Sim sim;
  BoardProgram p(mode(), "evtmon", sim);
  ASSERT_TRUE(p.wait_lines(5));
  std::this_thread::sleep_for(kQuietTime);
  EXPECT_TRUE(p.running());
  EXPECT_EQ(p.kill().out, "can't open low power!\n" + joined(setup_fail));
}

// One run, one word after another: each raises signal 42 once and its
// handler prints the status and the transition.
TEST_P(Evtmon, ReportsEachStatusWord) {
  struct Case {
    int32_t word;
    const char *transition;
  };
  const Case cases[] = {
      {1, "into lowpower!"},   {0, "outof lowpower!"},         {2, "outof lowpower!"},
      {-1, "outof lowpower!"}, {INT32_MIN, "outof lowpower!"}, {1, "into lowpower!"},
  };
  Sim sim;
  sim.add_driver("low_power");
  BoardProgram p(mode(), "evtmon", sim);
  ASSERT_TRUE(p.wait_line("F_SETSIG success"));
  std::vector<std::string> expected = lowpower_setup_ok;
  for (const Case &c : cases) {
    sim.send_word("low_power", c.word);
    expected.push_back(status_line("lowpower_signal_status", c.word));
    expected.push_back(c.transition);
    ASSERT_TRUE(p.wait_lines(expected.size())) << p.out();
  }
  EXPECT_EQ(p.kill().out, joined(expected));
  EXPECT_EQ(sim.open_flags("low_power"), std::vector<int>{kReadWrite});
}

TEST_P(Evtmon, FailedHandlerReadClosesTheDevice) {
  Sim sim;
  sim.add_driver("low_power");
  BoardProgram p(mode(), "evtmon", sim);
  ASSERT_TRUE(p.wait_line("F_SETSIG success"));
  sim.set_read_mode("low_power", ReadMode::fail);
  sim.send_word("low_power", 1);
  ASSERT_TRUE(p.wait_line("outof lowpower!"));
  EXPECT_TRUE(sim.wait_closed("low_power"));
  EXPECT_TRUE(p.running());
  std::vector<std::string> expected = lowpower_setup_ok;
  expected.push_back("read lowpower_signal_status fail");
  expected.push_back("outof lowpower!");
  EXPECT_EQ(p.kill().out, joined(expected));
}

// When the pending-signal limit leaves no room for another queued signal the
// kernel raises SIGIO (29) instead; neither that nor a SIGIO from outside may
// end the monitor. The words that reach it are reported in the order sent.
// (The limit counts the pending signals of all the user's processes, so how
// many words get through the bursts is not known.)
TEST_P(Evtmon, SurvivesSigioForTheWholeRun) {
  rlimit own{};
  ASSERT_EQ(getrlimit(RLIMIT_SIGPENDING, &own), 0);
  Sim sim;
  sim.add_driver("low_power");
  BoardProgram p(mode(), "evtmon", sim, {}, {}, /*sigpending=*/2);
  ASSERT_TRUE(p.wait_line("F_SETSIG success"));
  std::vector<int32_t> sent;
  auto send = [&] {
    sent.push_back(sent.empty() ? 1 : 100 + static_cast<int32_t>(sent.size()));
    sim.send_word("low_power", sent.back());
  };
  for (int burst = 0; burst < 3; ++burst) {
    for (int i = 0; i < 8; ++i) send();
    std::this_thread::sleep_for(kQuietTime);
    ASSERT_TRUE(p.running()) << "ended by burst " << burst << ":\n" << p.out();
  }
  p.signal(kSigio);
  std::this_thread::sleep_for(kQuietTime);
  ASSERT_TRUE(p.running()) << "ended by a SIGIO from outside:\n" << p.out();
  // With room again, the next signal runs the handler once more.
  const size_t before = lines(p.out()).size();
  p.limit_sigpending(static_cast<long>(own.rlim_cur));
  send();
  ASSERT_TRUE(p.wait_lines(before + 2)) << p.out();

  Result r = p.kill();
  EXPECT_EQ(r.signal, 9);
  std::vector<std::string> got = lines(r.out);
  ASSERT_EQ(std::vector<std::string>(got.begin(), got.begin() + 4), lowpower_setup_ok);
  ASSERT_EQ(got.size() % 2, 0u) << r.out;
  size_t next = 0;  // index into `sent` of the earliest word that may come next
  for (size_t i = 4; i < got.size(); i += 2) {
    auto at = std::find_if(sent.begin() + static_cast<long>(next), sent.end(), [&](int32_t w) {
      return got[i] == status_line("lowpower_signal_status", w);
    });
    ASSERT_NE(at, sent.end()) << "not a word sent, or out of order: " << got[i] << "\n" << r.out;
    EXPECT_EQ(got[i + 1], *at == 1 ? "into lowpower!" : "outof lowpower!");
    next = static_cast<size_t>(at - sent.begin()) + 1;
  }
}

// The test build also runs the reverse-gear set-up at start.
class EvtmonBackcar : public BoardTest {};

TEST_P(EvtmonBackcar, SetupRequestsAndTheirLines) {
  struct Case {
    const char *name;
    int result;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"succeed",
       0,
       {"IOCTL_ZEP_NOTIFY_APP_READY succesee", "IOCTL_ZEP_NOTIFY_ARM2_STOP succesee ",
        "IOCTL_ZEP_NOTIFY_ARM2_BUFF_MEMSET succesee", "IOCTL_BC_GPIOINIT succesee"}},
      {"fail",
       -1,
       {"IOCTL_ZEP_NOTIFY_APP_READY fail!", "IOCTL_ZEP_NOTIFY_ARM2_STOP fail!",
        "IOCTL_ZEP_NOTIFY_ARM2_BUFF_MEMSET fail!", "IOCTL_BC_GPIOINIT fail!"}},
      // Any result but 0 is a failure.
      {"positive",
       1,
       {"IOCTL_ZEP_NOTIFY_APP_READY fail!", "IOCTL_ZEP_NOTIFY_ARM2_STOP fail!",
        "IOCTL_ZEP_NOTIFY_ARM2_BUFF_MEMSET fail!", "IOCTL_BC_GPIOINIT fail!"}},
  };
  const uint32_t word_requests[] = {kAppReady, kArm2Stop, kArm2BuffMemset};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Sim sim;
    sim.add_driver("low_power");
    sim.add_driver("backcardrv");
    // The first request leaves 7 in the word; the next two must carry it.
    sim.set_answer("backcardrv", kAppReady, Answer{c.result, 5, 7u});
    for (uint32_t r : {kArm2Stop, kArm2BuffMemset, kGpioInit})
      sim.set_answer("backcardrv", r, Answer{c.result, 5, std::nullopt});
    BoardProgram p(mode(), "evtmon_backcar", sim);
    std::vector<std::string> expected = lowpower_setup_ok;
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    expected.insert(expected.end(), lowpower_setup_ok.begin(), lowpower_setup_ok.end());
    ASSERT_TRUE(p.wait_lines(expected.size())) << p.out();

    sim.send_word("backcardrv", 1);
    sim.send_word("backcardrv", 0);
    for (const char *l : {"backcar_signal_status: 1", "into backcar!", "backcar_signal_status: 0",
                          "outof backcar!"})
      expected.push_back(l);
    ASSERT_TRUE(p.wait_lines(expected.size())) << p.out();
    EXPECT_EQ(p.kill().out, joined(expected));
    EXPECT_EQ(sim.open_flags("backcardrv"), std::vector<int>{kReadWrite});

    auto reqs = sim.requests();
    ASSERT_EQ(reqs.size(), 4u);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(reqs[i].request, word_requests[i]);
      EXPECT_EQ(reqs[i].arg_kind, SIM_ARG_WORD);
      EXPECT_EQ(reqs[i].value, i == 0 ? 0u : 7u);
    }
    EXPECT_EQ(reqs[3].request, kGpioInit);
    EXPECT_EQ(reqs[3].arg_kind, SIM_ARG_VALUE);
    EXPECT_EQ(reqs[3].value, kGpioInitValue);
  }
}

TEST_P(EvtmonBackcar, CameraDriverAbsent) {
  Sim sim;
  sim.add_driver("low_power");
  BoardProgram p(mode(), "evtmon_backcar", sim);
  std::vector<std::string> expected = lowpower_setup_ok;
  for (const char *l : {"open backcar driver fail!", "IOCTL_ZEP_NOTIFY_APP_READY fail!",
                        "IOCTL_ZEP_NOTIFY_ARM2_STOP fail!",
                        "IOCTL_ZEP_NOTIFY_ARM2_BUFF_MEMSET fail!", "IOCTL_BC_GPIOINIT fail!"})
    expected.push_back(l);
  expected.insert(expected.end(), setup_fail.begin(), setup_fail.end());
  ASSERT_TRUE(p.wait_lines(expected.size())) << p.out();
  sim.send_word("low_power", 1);
  expected.push_back("lowpower_signal_status: 1");
  expected.push_back("into lowpower!");
  ASSERT_TRUE(p.wait_lines(expected.size())) << p.out();
  EXPECT_TRUE(p.running());
  EXPECT_EQ(p.kill().out, joined(expected));
}

// SIGIO in the middle of a set-up would end the process by default.
TEST_P(EvtmonBackcar, SigioDuringSetupIsHarmless) {
  Sim sim;
  sim.add_driver("low_power");
  sim.add_driver("backcardrv");
  sim.hold("backcardrv", kAppReady);
  BoardProgram p(mode(), "evtmon_backcar", sim);
  auto req = sim.wait_request("backcardrv", kAppReady);
  ASSERT_TRUE(req);
  p.signal(kSigio);
  std::this_thread::sleep_for(kQuietTime);
  ASSERT_TRUE(p.running());
  sim.release(*req);
  ASSERT_TRUE(p.wait_lines(12)) << p.out();
  EXPECT_TRUE(p.running());
  EXPECT_EQ(lines(p.kill().out)[4], "IOCTL_ZEP_NOTIFY_APP_READY succesee");
}

DEVSIM_BOTH_WAYS(Evtmon);
DEVSIM_BOTH_WAYS(EvtmonBackcar);

}  // namespace
