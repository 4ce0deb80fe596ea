// devsim run as a black box: each scenario of the scenarios folder against
// its program, natively and as the ARM build under qemu, compared with the
// expected transcript beside it; and the statuses of failing scenarios.
#include "board_test.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

using namespace devsim;

namespace {

const std::string scenario_dir = DEVSIM_SCENARIOS;

// A transcript as the tests compare it, whole: event lines without their
// times, the program's start without its pid, folder and kind of build.
std::string normal(const std::string &text) {
  static const std::regex time("^@[0-9.]+ ");
  static const std::regex start("started, pid [0-9N]+, (native|ARM under qemu): ([^ ]*/)?");
  std::string out;
  for (const std::string &line : lines(text))
    out += std::regex_replace(std::regex_replace(line, time, "@ "), start, "started: ") + "\n";
  return out;
}

// The program's lines and each node's events apart, for cases that look at one.
struct Transcript {
  std::vector<std::string> program;
  std::map<std::string, std::vector<std::string>> events;

  explicit Transcript(const std::string &text) {
    for (const std::string &line : lines(text)) {
      if (line.starts_with("@")) {
        std::string event = line.substr(line.find(' ') + 1);
        events[event.substr(0, event.find(':'))].push_back(event);
      } else {
        program.push_back(line);
      }
    }
  }
};

struct Scenario {
  const char *name;
  const char *program;
  int status;
  // A program of several threads: its nodes' events may interleave, so
  // each node's events and the program's lines are compared apart.
  bool threads = false;
};

const Scenario scenarios[] = {
    {"evtmon", "evtmon", 0},
    {"evtmon_backcar", "evtmon_backcar", 0},
    {"lpwait", "lpwait", 0},
    {"evtread_lowpower_first", "evtread", 0, true},
    {"evtread_backcar_first", "evtread", 0, true},
    {"vellumprobe_empty", "vellumprobe", 0},
    {"vellumprobe_stored", "vellumprobe", 0},
    {"uartlink", "uartlink", 0},
};

void PrintTo(const Scenario &s, std::ostream *os) { *os << s.name; }

// Each scenario natively and under qemu, one case each.
class DevsimTranscript : public ::testing::TestWithParam<std::tuple<Scenario, Mode>> {
 protected:
  void SetUp() override {
    if (std::string why = mode_unavailable(mode()); !why.empty()) GTEST_FAIL() << why;
  }
  const Scenario &scenario() const { return std::get<0>(GetParam()); }
  Mode mode() const { return std::get<1>(GetParam()); }
};

// The whole transcript, the same on every run: three runs at once each give
// it (a program of several threads: each node's events and its lines).
TEST_P(DevsimTranscript, PlaysAsTheTranscriptShows) {
  std::string base = scenario_dir + "/" + scenario().name;
  std::replace(base.begin() + scenario_dir.size(), base.end(), '_', '-');
  const std::string want = normal(read_text(base + ".out"));
  std::vector<std::unique_ptr<Process>> runs;
  for (int i = 0; i < 3; ++i)
    runs.push_back(std::make_unique<Process>(
        std::vector<std::string>{DEVSIM_TOOL, program_path(mode(), scenario().program),
                                 base + ".scn"},
        environment({}, {})));
  for (auto &run : runs) {
    Result r = run->wait();
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, scenario().status) << r.out << r.err;
    if (!scenario().threads) {
      EXPECT_EQ(normal(r.out), want);
      continue;
    }
    const Transcript got(normal(r.out)), expected(want);
    EXPECT_EQ(got.program, expected.program) << r.out;
    EXPECT_EQ(got.events, expected.events) << r.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Board, DevsimTranscript,
                         ::testing::Combine(::testing::ValuesIn(scenarios),
                                            ::testing::Values(Mode::native, Mode::qemu)),
                         [](const ::testing::TestParamInfo<DevsimTranscript::ParamType> &info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  mode_name(std::get<1>(info.param));
                         });

class DevsimScenario : public BoardTest {};

// A scenario that plays through ends with the program's own status when it
// never checked it (128 + N only when signal N ended it), and 0 when a
// `wait exit STATUS` held or the scenario stopped it.
TEST_P(DevsimScenario, ExitsWithTheProgramsStatus) {
  struct Case {
    const char *scenario;
    const char *program;
    int status;
  };
  const Case cases[] = {
      {"start\n", "lpwait", 1},
      {"start\n", "uartlink", 255},
      {"start\n", "evtread", 0},
      {"driver low_power\nstart\nwait line F_SETSIG success\nsignal SIGTERM\nwait exit\n", "evtmon",
       143},
      {"driver low_power\nstart\nwait line F_SETSIG success\nsignal SIGTERM\nwait exit 143\n",
       "evtmon", 0},
      {"start\nwait exit 1\n", "lpwait", 0},
      {"driver low_power\nstart\nwait line F_SETSIG success\nstop\n", "evtmon", 0},
  };
  TempFolder folder("devsim-status");
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.program) + ": " + c.scenario);
    const std::string file = folder.path() + "/case.scn";
    std::ofstream(file) << c.scenario;
    Result r = capture({DEVSIM_TOOL, program_path(mode(), c.program), file});
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_EQ(r.err, "") << r.out;
  }
}

// A step that fails or times out ends the run with 125 and names its line;
// a program devsim cannot run gives 126.
TEST_P(DevsimScenario, FailedStepsSayWhichLine) {
  struct Case {
    const char *scenario;
    const char *program;
    int status;
    const char *message;
  };
  const Case cases[] = {
      {"driver low_power\nstart\nwait 0.5 line never\n", "evtmon", 125,
       "devsim: case.scn:3: timed out after 0.5 s waiting for the line \"never\"\n"},
      {"start\n# remark\nsend low_power 1\n", "evtmon", 125,
       "devsim: case.scn:3: no program has low_power open\n"},
      {"driver low_power\nstart\nbogus\n", "evtmon", 2,
       "devsim: case.scn:3: unknown command: bogus\n"},
      {"driver backcardrv low_power\nstart\nrelease low_power LOWPOWER_OUTOF_READ\n", "evtread",
       125, "devsim: case.scn:3: no LOWPOWER_OUTOF_READ (0x4c03) is held on low_power\n"},
      {"start\nwait exit 0\n", "lpwait", 125,
       "devsim: case.scn:2: the program ended with status 1, not 0\n"},
      {"timeout 1\ndriver low_power\nstart\nwait line F_SETSIG success\n", "evtmon", 125,
       "devsim: case.scn:4 (end): the program is still running at the end of the scenario\n"},
      {"start\n", "lib", 126, nullptr},
  };
  TempFolder folder("devsim-case");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.scenario);
    const std::string file = folder.path() + "/case.scn";
    std::ofstream(file) << c.scenario;
    std::string program;
    if (std::string(c.program) == "lib") {
      program = folder.path() + "/not-a-program";
      std::ofstream(program) << "#!/bin/sh\n";
    } else {
      program = program_path(mode(), c.program);
    }
    Result r = capture({DEVSIM_TOOL, program, file});
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    if (c.message != nullptr) {
      EXPECT_EQ(r.err, c.message) << r.out;
    }
  }
}

// The zone commands write and show the zone file as the driver keeps it: the
// program reads back what devsim stored, devsim shows what the program wrote
// and, unasked, each request the driver served.
// The walker writes the pattern seed + i (seed: the record's index, 0x80 for
// the reserved area).
TEST_P(DevsimScenario, ZoneCommandsMeetTheDriver) {
  TempFolder folder("devsim-zone");
  const std::string file = folder.path() + "/zone.scn";
  std::ofstream(file) << "driver vlm\n"
                         "zone value 16 0x1234\n"
                         "zone binary 5 de ad be ef\n"
                         "zone binary 63 7f\n"
                         "zone reserved 01 02\n"
                         "start read 16 readbin 5 8 readbin 63 4 readres 4 writebin 3 4 "
                         "writeres 3 writebin 5 0\n"
                         "wait exit 0\n"
                         "zone dump value 16\n"
                         "zone dump binary 3\n"
                         "zone dump binary 5\n"
                         "zone dump reserved\n"
                         "zone dump info\n";
  Result r = capture({DEVSIM_TOOL, program_path(mode(), "vellum_walk"), file});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  const Transcript t(r.out);
  std::vector<std::string> data;
  for (const std::string &line : t.program)
    if (size_t at = line.find(" data="); at != std::string::npos)
      data.push_back(line.substr(0, line.find(' ')) + line.substr(at));
  EXPECT_EQ(data, (std::vector<std::string>{"readbin data=deadbeefeeeeeeee",
                                            "readbin data=7feeeeee", "readres data=0102eeee"}))
      << r.out;
  EXPECT_NE(r.out.find(" value=0x1234\n"), std::string::npos) << r.out;
  EXPECT_EQ(t.events.at("vlm"),
            (std::vector<std::string>{
                "vlm: value 0x10 set to 0x1234",
                "vlm: binary 5 set to 4 bytes: de ad be ef",
                "vlm: binary 63 set to 1 byte: 7f",
                "vlm: reserved area set to 2 bytes: 01 02",
                "vlm: open, flags 0x2 (O_RDWR)",
                "vlm: IOCTL_VELLUM_READ (0x220804), in 4 bytes (0x10), out 4 bytes -> 0, "
                "data 34 12 00 00",
                "vlm: IOCTL_VELLUM_READ_BINARY (0x22080c), in 4 bytes (0x5), out 8 bytes -> 0, "
                "data de ad be ef",
                "vlm: IOCTL_VELLUM_READ_BINARY (0x22080c), in 4 bytes (0x3f), out 4 bytes -> 0, "
                "data 7f",
                "vlm: IOCTL_VELLUM_READ_RESERVED (0x220814), in 0 bytes, out 4 bytes -> 0, "
                "data 01 02",
                "vlm: IOCTL_VELLUM_WRITE_BINARY (0x220810), in 4 bytes (0x3), out 4 bytes -> 0, "
                "data 03 04 05 06",
                "vlm: IOCTL_VELLUM_WRITE_RESERVED (0x220818), in 0 bytes, out 3 bytes -> 0, "
                "data 80 81 82",
                "vlm: IOCTL_VELLUM_WRITE_BINARY (0x220810), in 4 bytes (0x5), out 0 bytes -> 0",
                "vlm: closed",
                "vlm: value 0x10 is 0x1234",
                "vlm: binary 3 holds 4 bytes: 03 04 05 06",
                "vlm: binary 5 holds 0 bytes",
                "vlm: reserved area holds 3 bytes: 80 81 82",
                "vlm: info 131072 64 256 131072 64 256 131072 64 256",
            }))
      << r.out;

  // What does not fit the zone is refused with the line that asked for it.
  const struct {
    const char *line;
    const char *message;
  } refused[] = {
      {"zone binary 64 00", "no such binary record: 64"},
      {"zone value 0x20000 1", "no such value index: 0x20000"},
      {"zone dump binary", "too few arguments for zone"},
      {"zone binary 1 100", "not a byte in hex: 100"},
      {"zone dump everything", "unknown zone command"},
      {"zone dump info 1", "too many arguments for zone dump info"},
  };
  for (const auto &c : refused) {
    SCOPED_TRACE(c.line);
    std::ofstream(file) << "driver vlm\n" << c.line << "\n";
    Result bad = capture({DEVSIM_TOOL, program_path(mode(), "vellum_walk"), file});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err, std::string("devsim: zone.scn:2: ") + c.message + "\n");
  }
  // A record longer than its slot.
  std::string line = "zone binary 0";
  for (int i = 0; i < 257; ++i) line += " 00";
  std::ofstream(file) << "driver vlm\n" << line << "\n";
  Result bad = capture({DEVSIM_TOOL, program_path(mode(), "vellum_walk"), file});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err, "devsim: zone.scn:2: the binary 0 holds at most 256 bytes\n");
}

// A burst of words with room for one pending signal: as on the kernel, the
// first word queues its signal and the others fall back to SIGIO (which
// evtmon ignores), however soon the program takes the first and whatever
// signals the user's other processes hold: twelve runs at once, one
// transcript.
TEST_P(DevsimScenario, PlaysABurstUnderALimitAlike) {
  TempFolder folder("devsim-burst");
  const std::string path = folder.path() + "/burst.scn";
  std::ofstream(path) << "driver low_power\nstart\nwait line F_SETSIG success\n"
                         "limit sigpending 1\nsend low_power 1 0 1\nsleep 1\nstop\n";
  std::vector<std::unique_ptr<Process>> runs;
  for (int i = 0; i < 12; ++i)
    runs.push_back(std::make_unique<Process>(
        std::vector<std::string>{DEVSIM_TOOL, program_path(mode(), "evtmon"), path},
        environment({}, {})));
  std::string first;
  for (auto &run : runs) {
    Result r = run->wait();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::string got = normal(r.out);
    if (first.empty()) first = got;
    EXPECT_EQ(got, first);
  }
  const Transcript t(first);
  EXPECT_EQ(std::count(t.program.begin(), t.program.end(), "lowpower_signal_status: 1"), 1)
      << first;
  EXPECT_EQ(std::count(t.program.begin(), t.program.end(), "into lowpower!"), 1) << first;
  EXPECT_EQ(std::count(t.program.begin(), t.program.end(), "outof lowpower!"), 0) << first;
}

DEVSIM_BOTH_WAYS(DevsimScenario);

}  // namespace

// The commands --help lists (from the player's table) are those the man page
// describes, and every form of wait is in both.
TEST(DevsimHelp, DescribesEveryCommand) {
  Result r = capture({DEVSIM_TOOL, "--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.starts_with("Usage: devsim ")) << r.out;
  const std::string page = read_text(DEVSIM_MAN_SOURCE);
  std::set<std::string> in_help, in_page;
  const std::vector<std::string> help_lines = lines(r.out);
  auto from = std::find_if(help_lines.begin(), help_lines.end(),
                           [](const std::string &l) { return l.starts_with("Scenario:"); });
  ASSERT_NE(from, help_lines.end()) << r.out;
  for (auto it = from; it != help_lines.end(); ++it)
    if (it->size() > 2 && it->starts_with("  ") &&
        std::islower(static_cast<unsigned char>((*it)[2])))
      in_help.insert(it->substr(2, it->find(' ', 2) - 2));
  // Man page entries: a line that starts with the command in bold.
  const std::vector<std::string> page_lines = lines(page);
  auto scenario = std::find(page_lines.begin(), page_lines.end(), "# SCENARIO");
  auto status = std::find(page_lines.begin(), page_lines.end(), "# EXIT STATUS");
  ASSERT_TRUE(scenario != page_lines.end() && status != page_lines.end());
  for (auto it = scenario; it != status; ++it)
    if (it->starts_with("*") && it->find('*', 1) != std::string::npos)
      in_page.insert(it->substr(1, it->find_first_of("* ", 1) - 1));
  EXPECT_EQ(in_help, in_page);
  EXPECT_TRUE(in_help.count("wait") == 1 && in_help.count("stop") == 1) << r.out;
  for (const char *wait :
       {"line", "match", "stderr", "request", "open|close|read", "blocked", "exit"}) {
    EXPECT_NE(r.out.find(std::string("  wait [T] ") + wait), std::string::npos) << wait;
    const std::string first = std::string(wait).substr(0, std::string(wait).find('|'));
    EXPECT_NE(page.find("*" + first + "*"), std::string::npos) << wait;
  }
  // The exit statuses read the same in both.
  for (const char *code : {" 0 ", "125", "126", " 2 ", "128 + N"}) {
    EXPECT_NE(r.out.find(code), std::string::npos) << code;
    EXPECT_NE(page.find(code), std::string::npos) << code;
  }
}
