// The shipped rearview scenarios (board/sim/scenarios/rearview-*.scn), each
// played by devsim natively and as the ARM build under qemu, in a folder that
// holds what the build made for them (the example package, a damaged copy,
// the camera's card and the pictures computed with the picture rule), and
// compared whole with the transcript beside it.
#include "board_test.h"

#include <filesystem>
#include <regex>
#include <string>
#include <tuple>

using namespace devsim;
namespace fs = std::filesystem;

namespace {

// A transcript without its times, the program's pid, folder and kind of
// build, and the figure of each latency line.
std::string normal(const std::string &text) {
  static const std::regex time("^@[0-9.]+ ");
  static const std::regex start("started, pid [0-9N]+, (native|ARM under qemu): ([^ ]*/)?");
  static const std::regex latency(
      "^(@ latency: backcardrv word -?[0-9]+) at [0-9.]+ s (.*): [0-9.]+ ms$");
  std::string out;
  for (const std::string &line : lines(text)) {
    std::string l = std::regex_replace(std::regex_replace(line, time, "@ "), start, "started: ");
    out += std::regex_replace(l, latency, "$1 at T s $2: N ms") + "\n";
  }
  return out;
}

struct Scenario {
  const char *name;
  int status;
  const char *err;  // the program's standard error, whole
};

const char kNoCamera[] = "rearview: /dev/video0: cannot open: No such file or directory\n";

const Scenario scenarios[] = {
    {"reverse", 0, ""},
    {"clipped", 0, ""},
    {"card", 0, ""},
    {"small", 0, ""},
    {"nosignal", 0, kNoCamera},
    {"refused", 0, "rearview: damaged.pkg: the package is damaged\n"},
    {"stalled", 0, ""},
    {"toggles", 0, ""},
    {"cycles", 0, ""},
};

void PrintTo(const Scenario &s, std::ostream *os) { *os << s.name; }

class RearviewShipped : public ::testing::TestWithParam<std::tuple<Scenario, Mode>> {
 protected:
  void SetUp() override {
    if (std::string why = mode_unavailable(mode()); !why.empty()) GTEST_FAIL() << why;
  }
  const Scenario &scenario() const { return std::get<0>(GetParam()); }
  Mode mode() const { return std::get<1>(GetParam()); }
};

TEST_P(RearviewShipped, PlaysAsTheTranscriptShows) {
  const std::string base = std::string(DEVSIM_SCENARIOS) + "/rearview-" + scenario().name;
  // The build's files, linked into a folder of the run's own, where a
  // failed screen check leaves what it saw.
  TempFolder work("rearview-shipped");
  for (const auto &e : fs::directory_iterator(REARVIEW_SCENARIO_FILES))
    fs::create_symlink(e.path(), fs::path(work.path()) / e.path().filename());
  const Result r = capture({"/bin/sh", "-c", "cd \"$1\" && shift && exec \"$@\"", "sh", work.path(),
                            DEVSIM_TOOL, program_path(mode(), "rearview"), base + ".scn"},
                           {"TMPDIR=" + work.path()}, std::chrono::seconds(60));
  EXPECT_EQ(r.status, scenario().status) << r.out << r.err;
  EXPECT_EQ(r.err, scenario().err) << r.out;
  EXPECT_EQ(normal(r.out), normal(read_text(base + ".out")));
}

INSTANTIATE_TEST_SUITE_P(Board, RearviewShipped,
                         ::testing::Combine(::testing::ValuesIn(scenarios),
                                            ::testing::Values(Mode::native, Mode::qemu)),
                         [](const ::testing::TestParamInfo<RearviewShipped::ParamType> &info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  mode_name(std::get<1>(info.param));
                         });

}  // namespace
