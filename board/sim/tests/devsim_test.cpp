// devsim run as a black box: each scenario of the scenarios folder against
// its program, natively and as the ARM build under qemu, compared with the
// expected transcript beside it; and the statuses of failing scenarios.
#include "board_test.h"

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace devsim;

namespace {

const std::string scenario_dir = DEVSIM_SCENARIOS;

std::string read_file(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A transcript as the tests compare it: the program's lines in order, and
// the event lines of each node (or of the program, or devsim) in order,
// without their times. Events of different nodes may come in any order.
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
};

const Scenario scenarios[] = {
    {"evtmon", "evtmon_backcar", 0},
    {"lpwait", "lpwait", 1},
    {"evtread-lowpower-first", "evtread", 0},
    {"evtread-backcar-first", "evtread", 0},
    {"vellumprobe-empty", "vellumprobe", 0},
    {"vellumprobe-stored", "vellumprobe", 0},
    {"uartlink", "uartlink", 0},
};

class DevsimScenario : public BoardTest {};

TEST_P(DevsimScenario, PlaysAsTheTranscriptShows) {
  for (const Scenario &s : scenarios) {
    SCOPED_TRACE(s.name);
    const std::string base = scenario_dir + "/" + s.name;
    Result r = capture({DEVSIM_TOOL, program_path(mode(), s.program), base + ".scn"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, s.status) << r.out << r.err;
    const Transcript got(r.out);
    const Transcript want(read_file(base + ".out"));
    EXPECT_EQ(got.program, want.program) << r.out;
    EXPECT_EQ(got.events, want.events) << r.out;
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
      {"driver low_power\nstart\nbogus\n", "evtmon", 125,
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

DEVSIM_BOTH_WAYS(DevsimScenario);

}  // namespace
