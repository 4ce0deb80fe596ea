// The simulator is a faithful stand-in for a kernel driver: these run the
// probe, natively and under qemu, and check what a real driver would give.
#include "board_test.h"

#include "board_numbers.h"

#include <algorithm>
#include <filesystem>
#include <optional>

using namespace devsim;
using namespace devsim::numbers;

namespace {

class SimTest : public BoardTest {};

// The plain probe, and one built with 64-bit offsets and time, whose calls
// reach the C library as open64 and (on the board) __ioctl_time64.
const char *const probes[] = {"devsim_probe", "devsim_probe_wide"};

TEST_P(SimTest, MissingEntryIsMissingDriver) {
  for (const char *probe : probes) {
    SCOPED_TRACE(probe);
    Sim sim;
    sim.add_driver("low_power");
    Result r = run(mode(), probe, sim, {"open", kLowPowerNode, kBackcarNode, kZoneNode});
    EXPECT_EQ(r.out,
              "open /dev/low_power: ok\n"
              "open /dev/backcardrv: ENOENT\n"
              "open /dev/vlm: ENOENT\n");
    EXPECT_EQ(r.status, 0);
  }
}

// Each word raises the chosen signal once, even when words come together.
TEST_P(SimTest, EveryWordRaisesTheChosenSignal) {
  Sim sim;
  sim.add_driver("low_power");
  BoardProgram p(mode(), "devsim_probe", sim, {"notify", "3"});
  ASSERT_TRUE(p.wait_line("ready"));
  for (int32_t word : {1, -1, 2}) sim.send_word("low_power", word);
  Result r = p.wait();
  EXPECT_EQ(r.out,
            "open /dev/low_power: ok\nready\nsignals: 3\n"
            "read 4: 1\nread 4: -1\nread 4: 2\n");
}

TEST_P(SimTest, RequestsCarryTheirArgumentsFromTheTable) {
  for (const char *probe : probes) {
    SCOPED_TRACE(probe);
    Sim sim;
    sim.add_driver("backcardrv");
    sim.set_answer("backcardrv", kAppReady, Answer{0, 0, 0xCAFEu});
    Result r = run(mode(), probe, sim, {"args"});
    EXPECT_EQ(r.out,
              "open /dev/backcardrv: ok\nAPP_READY: 0\nword: 0x0000cafe\n"
              "GPIOINIT: 0\nunknown: -1 ENOTTY\n");
    auto reqs = sim.requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].request, kAppReady);
    EXPECT_EQ(reqs[0].arg_kind, SIM_ARG_WORD);
    EXPECT_EQ(reqs[0].value, 0x12345678u);
    EXPECT_EQ(reqs[1].request, kGpioInit);
    EXPECT_EQ(reqs[1].arg_kind, SIM_ARG_VALUE);
    EXPECT_EQ(reqs[1].value, kGpioInitValue);
    EXPECT_EQ(reqs[2].arg_kind, SIM_ARG_UNKNOWN);
  }
}

TEST_P(SimTest, SignalCutsAHeldRequestShort) {
  Sim sim;
  sim.add_driver("backcardrv");
  sim.hold("backcardrv", kBackcarOutOfRead);
  BoardProgram p(mode(), "devsim_probe", sim, {"interrupt"});
  auto req = sim.wait_request("backcardrv", kBackcarOutOfRead);
  ASSERT_TRUE(req);
  p.signal(kSigusr1);
  EXPECT_TRUE(sim.wait_abandoned(*req));
  Result r = p.wait();
  EXPECT_EQ(r.out, "open /dev/backcardrv: ok\nready\nIOCTL_ZEP_OUTOF_READ: -1 EINTR\n");
}

// A driver that does not sleep interruptibly completes the request; the
// signal comes after it. Requests answered at once take this path too.
TEST_P(SimTest, SignalWaitsForAnUninterruptibleRequest) {
  Sim sim;
  sim.add_driver("backcardrv");
  sim.hold("backcardrv", kBackcarOutOfRead, Hold::uninterruptible);
  BoardProgram p(mode(), "devsim_probe", sim, {"interrupt"});
  auto req = sim.wait_request("backcardrv", kBackcarOutOfRead);
  ASSERT_TRUE(req);
  p.signal(kSigusr1);
  EXPECT_FALSE(sim.wait_abandoned(*req, kQuietTime));
  sim.release(*req);
  Result r = p.wait();
  EXPECT_EQ(r.out, "open /dev/backcardrv: ok\nready\nIOCTL_ZEP_OUTOF_READ: 0\n");
}

TEST_P(SimTest, ReadModes) {
  struct Step {
    std::optional<std::string> sent;  // bytes the driver has ready before the read
    std::string line;                 // what the read gave
  };
  const std::string five("\x05\x00\x00\x00", 4);
  struct Case {
    ReadMode mode;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {ReadMode::wait,
       {{five, "read 4: 5"}, {"", "read 0: -7"}, {std::string("\x01\x00", 2), "read 2: -65535"}}},
      {ReadMode::nowait, {{{}, "read 0: -7"}, {five, "read 4: 5"}, {{}, "read 0: -7"}}},
      {ReadMode::fail, {{five, "read: -1 EIO"}, {{}, "read: -1 EIO"}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    Sim sim;
    sim.add_driver("low_power");
    sim.set_read_mode("low_power", c.mode);
    BoardProgram p(mode(), "devsim_probe", sim, {"read", std::to_string(c.steps.size())});
    std::string expected = "open /dev/low_power: ok\n";
    for (size_t i = 0; i < c.steps.size(); ++i) {
      std::string ready = "ready " + std::to_string(i);
      ASSERT_TRUE(p.wait_line(ready));
      if (c.steps[i].sent) sim.send_bytes("low_power", *c.steps[i].sent);
      p.signal(kSigusr1);
      expected += ready + "\n" + c.steps[i].line + "\n";
      ASSERT_TRUE(p.wait_lines(2 + 2 * i)) << p.out();
    }
    EXPECT_EQ(p.wait().out, expected);
  }
}

TEST_P(SimTest, OtherDescriptorsKeepTheRealCalls) {
  for (const char *probe : probes) {
    SCOPED_TRACE(probe);
    Sim sim;
    std::string file = sim.dir() + "/plain";
    Result r = run(mode(), probe, sim, {"passthrough", file});
    EXPECT_EQ(r.out, "write: 3\nread: 3\ndata: abc\nFIONREAD: 0\npending: 2\nclose: 0\n");
  }
}

// Under qemu the loader is the sysroot's, and so must the C library be,
// whatever armhf packages this machine has installed.
TEST_P(SimTest, CLibraryComesFromBesideTheLoader) {
  for (const char *probe : probes) {
    SCOPED_TRACE(probe);
    Sim sim;
    Result r = run(mode(), probe, sim, {"loaded"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> got = lines(r.out);
    ASSERT_EQ(got.size(), 2u) << r.out;
    const std::string folder = got[0].substr(got[0].find(' ') + 1);
    EXPECT_EQ(got[0].substr(0, 7), "loader ") << r.out;
    EXPECT_EQ(got[1], "libc " + folder) << r.out;
    if (mode() == Mode::qemu) {
      EXPECT_EQ(folder, std::filesystem::canonical(Target{}.sysroot + "/lib").string());
    }
  }
}

DEVSIM_BOTH_WAYS(SimTest);

// The guest's library path: the caller's folders first, then those of the
// loader's own that the sysroot holds, never one it lacks.
TEST(QemuCommand, JoinsTheSysrootsLibraryFolders) {
  TempFolder root("qemu-sysroot");
  const std::string holds_lib = root.path() + "/plain";
  const std::string holds_both = root.path() + "/multiarch";
  std::filesystem::create_directories(holds_lib + "/lib");
  std::filesystem::create_directories(holds_both + "/lib");
  std::filesystem::create_directories(holds_both + "/usr/lib/arm-linux-gnueabihf");
  struct Case {
    const char *name;
    std::string sysroot;
    std::vector<std::string> env;
    std::vector<std::string> want;  // after qemu -L SYSROOT
  } cases[] = {
      {"no library path", holds_lib, {"A=1"}, {"-E", "A=1", "-E", "LD_LIBRARY_PATH=/lib"}},
      {"the caller's first",
       holds_lib,
       {"LD_LIBRARY_PATH=/one:/two", "B=2"},
       {"-E", "LD_LIBRARY_PATH=/one:/two:/lib", "-E", "B=2"}},
      {"an empty one", holds_lib, {"LD_LIBRARY_PATH="}, {"-E", "LD_LIBRARY_PATH=/lib"}},
      {"in the loader's order",
       holds_both,
       {},
       {"-E", "LD_LIBRARY_PATH=/usr/lib/arm-linux-gnueabihf:/lib:/usr/lib"}},
      {"a sysroot without them", root.path() + "/none", {"LD_LIBRARY_PATH=/one"},
       {"-E", "LD_LIBRARY_PATH=/one"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> want = {"/usr/bin/qemu-arm", "-L", c.sysroot};
    want.insert(want.end(), c.want.begin(), c.want.end());
    Target arm;
    arm.mode = Mode::qemu;
    arm.sysroot = c.sysroot;
    EXPECT_EQ(qemu_command(arm, c.env), want);
  }
}

}  // namespace
