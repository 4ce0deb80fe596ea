// devsim --record away from the board: a program that finds no drivers is
// recorded with its arguments and status, and the scenario plays it back;
// wrong uses say why. The recording against real drivers is a kernel test.
#include "board_test.h"

#include <fstream>
#include <string>
#include <vector>

using namespace devsim;

namespace {

// Each test has its own work folder, which takes the recorded scenario and serves as TMPDIR for
// the devsim runs. The scenario path is fixed, so a second recording in one test goes to the same
// file.
class DevsimRecord : public BoardTest {
 protected:
  const std::string &work() const { return work_.path(); }
  std::string scenario() const { return work_.path() + "/recorded.scn"; }

 private:
  TempFolder work_{"devsim-record"};
};

// Drops devsim's event lines, which start with "@", and keeps the order of the rest.
std::vector<std::string> program_lines(const std::string &out) {
  std::vector<std::string> kept;
  for (const std::string &line : lines(out))
    if (!line.starts_with("@")) kept.push_back(line);
  return kept;
}

TEST_P(DevsimRecord, RecordsArgumentsAndStatusAndPlaysThemBack) {
  const std::string probe = program_path(mode(), "devsim_probe");
  Result rec = capture({DEVSIM_TOOL, "--record", scenario(), probe, "look", "/dev/vlm", "/dev/x"},
                       {"TMPDIR=" + work()});
  EXPECT_EQ(rec.status, 0) << rec.err;
  EXPECT_EQ(rec.out, "/dev/vlm: stat ENOENT lstat ENOENT fstatat ENOENT access ENOENT fopen "
                     "ENOENT\n/dev/x: stat ENOENT lstat ENOENT fstatat ENOENT access ENOENT fopen "
                     "ENOENT\n");
  // With the "#" lines left out, exactly two steps must remain: probing absent drivers adds none.
  std::vector<std::string> steps;
  for (const std::string &line : lines(read_text(scenario())))
    if (!line.starts_with("#")) steps.push_back(line);
  EXPECT_EQ(steps, (std::vector<std::string>{"start look /dev/vlm /dev/x", "wait exit 0"}));

  // Without --log the events come among the program's lines, so both outputs are filtered before
  // they are compared.
  Result play = capture({DEVSIM_TOOL, probe, scenario()}, {"TMPDIR=" + work()});
  EXPECT_EQ(play.status, 0) << play.out << play.err;
  EXPECT_EQ(program_lines(play.out), program_lines(rec.out));

  // A recording ends with the program's own status, here 3, and that status becomes the wait exit
  // step.
  Result failing = capture({DEVSIM_TOOL, "--record", scenario(), probe, "status", "3"},
                           {"TMPDIR=" + work()});
  EXPECT_EQ(failing.status, 3);
  EXPECT_TRUE(read_text(scenario()).ends_with("start status 3\nwait exit 3\n"))
      << read_text(scenario());
}

TEST_P(DevsimRecord, RefusesWhatItCannotDo) {
  const std::string probe = program_path(mode(), "devsim_probe");
  struct Case {
    std::vector<std::string> args;
    int status;
    // Only the start of standard error, as the last case's message goes on after "for ".
    std::string err;
  };
  const Case cases[] = {
      {{"--record", scenario(), "--kernel", probe}, 2,
       "devsim: --record runs the program against the drivers it finds\n"},
      {{"--record", work() + "/no/such/folder.scn", probe, "status", "0"}, 2,
       "devsim: cannot write " + work() + "/no/such/folder.scn: No such file or directory\n"},
      {{"--record", scenario(), "--preload", work() + "/none.so", probe, "status", "0"}, 126,
       "devsim: no recorder library for "},
  };
  for (const Case &c : cases) {
    // The third argument tells the cases apart (--kernel, the probe's path, --preload), so a case
    // needs at least three.
    SCOPED_TRACE(c.args[2]);
    std::vector<std::string> argv = {DEVSIM_TOOL};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Result r = capture(argv, {"TMPDIR=" + work()});
    EXPECT_EQ(r.status, c.status) << r.err;
    if (!c.err.empty()) {
      EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
    }
  }
}

// TEST_P only defines the tests; they need this instantiation to run.
DEVSIM_BOTH_WAYS(DevsimRecord);

}  // namespace
