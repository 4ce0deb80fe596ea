// devsim as a tool a board team relies on: what it leaves behind on every
// way out, what its statuses mean, the program's output as it comes, the
// numbers it takes, the program it runs and the lines of its log. Each case
// runs natively and as the ARM build under qemu.
#include "board_test.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace devsim;

namespace {

namespace fs = std::filesystem;

// A run of devsim with its own temporary folder, so that what it leaves
// there shows.
class DevsimRun : public BoardTest {
 protected:
  std::string probe() const { return program_path(mode(), "devsim_probe"); }
  std::string scenario_file(const std::string &text, const std::string &name = "case.scn") {
    const std::string file = work_.path() + "/" + name;
    std::ofstream(file) << text;
    return file;
  }
  std::vector<std::string> tmp_env() const { return {"TMPDIR=" + tmp_.path()}; }
  // Runs devsim with `args` (then the scenario file when it is not empty).
  Result devsim(std::vector<std::string> args, const std::string &scenario,
                std::vector<std::string> env = {}) {
    args.insert(args.begin(), DEVSIM_TOOL);
    if (!scenario.empty()) args.push_back(scenario_file(scenario));
    env.insert(env.end(), {"TMPDIR=" + tmp_.path()});
    return capture(args, env);
  }
  // What devsim left in its temporary folder.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(tmp_.path()))
      names.push_back(e.path().filename().string());
    return names;
  }
  const std::string &work() const { return work_.path(); }
  const std::string &tmp() const { return tmp_.path(); }

 private:
  TempFolder work_{"devsim-work"};
  TempFolder tmp_{"devsim-tmp"};
};

bool gone(int pid) {
  // A process reparented on its parent's end is reaped soon after; a zombie
  // runs no more.
  for (int i = 0; i < 400; ++i) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    // By hand: a stream's buffer throws on the ESRCH of a process gone
    // after the open.
    std::string text;
    if (int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY); fd >= 0) {
      char buf[512];
      const ssize_t got = ::read(fd, buf, sizeof buf);
      if (got > 0) text.assign(buf, static_cast<size_t>(got));
      ::close(fd);
    }
    const size_t paren = text.rfind(')');
    if (paren != std::string::npos && text.compare(paren, 3, ") Z") == 0) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// The two pids of the probe's "pids P C" line.
std::vector<int> pids_in(const std::string &out) {
  for (const std::string &line : lines(out)) {
    if (!line.starts_with("pids ")) continue;
    std::istringstream in(line.substr(5));
    int a = 0, b = 0;
    in >> a >> b;
    return {a, b};
  }
  return {};
}

// Whatever ends devsim, the program, what it forked (both ignore SIGTERM),
// in its process group or in a session of its own, from its first thread or
// from another while the first has ended, and the simulator folder
// are gone, and devsim's status says why it ended.
TEST_P(DevsimRun, LeavesNothingBehind) {
  for (const char *program : {"stay", "detach", "thread-detach"}) {
    SCOPED_TRACE(program);
    const std::string stay =
        "driver low_power\nstart " + std::string(program) + "\nwait match ^pids \n";
    struct Case {
      const char *name;
      std::string scenario;
      int signal;  // sent to devsim once the program runs; 0: none
      int status;
    };
    const Case cases[] = {
        {"stop", stay + "stop\n", 0, 0},
        {"failed step", stay + "wait 0.3 line never\n", 0, 125},
        {"scenario done", "timeout 0.3\n" + stay, 0, 125},
        {"SIGINT", stay + "sleep 60\n", SIGINT, 128 + SIGINT},
        {"SIGTERM", stay + "sleep 60\n", SIGTERM, 128 + SIGTERM},
        {"SIGHUP", stay + "sleep 60\n", SIGHUP, 128 + SIGHUP},
    };
    for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      Process p({DEVSIM_TOOL, "--log", work() + "/events", probe(), scenario_file(c.scenario)},
                environment({}, tmp_env()));
      ASSERT_TRUE(p.wait_lines(1)) << p.out() << p.err();
      std::vector<int> pids = pids_in(p.out());
      ASSERT_EQ(pids.size(), 2u) << p.out();
      if (c.signal != 0) p.kill_with(c.signal);
      Result r = p.wait();
      EXPECT_EQ(r.status, c.status) << r.out << r.err;
      EXPECT_TRUE(gone(pids[0])) << "the program stayed";
      EXPECT_TRUE(gone(pids[1])) << "its child stayed";
      EXPECT_EQ(leftovers(), std::vector<std::string>{});
    }
  }
}

// devsim killed outright: the program and its child go with it, and the next
// run removes the folders abandoned so (a simulator run's, a kernel run's),
// but not those of a process that lives or of one that holds its folder
// locked (an owner in another PID namespace).
TEST_P(DevsimRun, KilledOutrightLeavesNothing) {
  int killed = 0;
  std::vector<int> pids;
  {
    Process p({DEVSIM_TOOL, "--log", work() + "/events", probe(),
               scenario_file("driver low_power\nstart detach\nwait match ^pids \nsleep 60\n")},
              environment({}, tmp_env()));
    ASSERT_TRUE(p.wait_lines(1)) << p.out() << p.err();
    pids = pids_in(p.out());
    ASSERT_EQ(pids.size(), 2u) << p.out();
    p.kill_with(SIGKILL);
    p.wait();
    killed = p.pid();
  }
  EXPECT_TRUE(gone(pids[0])) << "the program stayed";
  EXPECT_TRUE(gone(pids[1])) << "its child stayed";
  ASSERT_TRUE(gone(killed));
  const std::vector<std::string> abandoned = leftovers();
  ASSERT_EQ(abandoned.size(), 1u);
  EXPECT_TRUE(abandoned[0].starts_with("devsim-" + std::to_string(killed) + "-")) << abandoned[0];

  // A pid that is gone for sure: a program that ran here.
  int dead = 0;
  {
    Process t({"/bin/true"}, environment({}, {}));
    dead = t.pid();
  }
  ASSERT_TRUE(gone(dead));
  const std::string self = std::to_string(::getpid());
  struct Planted {
    std::string name;
    bool locked;
    bool removed;
  };
  const Planted planted[] = {
      {"devsim-kernel-" + std::to_string(dead) + "-abcdefgh", false, true},
      {"devsim-" + std::to_string(dead) + "-locked", true, false},
      {"devsim-" + self + "-alive", false, false},
      {"devsim-work-" + std::to_string(dead) + "-other", false, false},
  };
  std::vector<int> locks;
  for (const Planted &f : planted) {
    const std::string path = tmp() + "/" + f.name;
    fs::create_directory(path);
    std::ofstream(path + "/file") << "x";
    if (!f.locked) continue;
    locks.push_back(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_EQ(::flock(locks.back(), LOCK_EX), 0);
  }
  Result r = devsim({probe()}, "driver low_power\nstart stay\nwait match ^pids \nstop\n");
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> left = leftovers();
  std::sort(left.begin(), left.end());
  std::vector<std::string> kept;
  for (const Planted &f : planted)
    if (!f.removed) kept.push_back(f.name);
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(left, kept);
  for (int fd : locks) ::close(fd);
  for (const Planted &f : planted) fs::remove_all(tmp() + "/" + f.name);
}

// A program that ends leaving a child with its standard output open, and
// a power node too: the end is reported at once, not when the output or the
// node closes; the child goes at devsim's end, and the node's close comes
// then, as the child ends, with no wait before it.
TEST_P(DevsimRun, ReportsTheEndWhileAChildHoldsTheOutput) {
  for (const std::string held : {"", " /dev/low_power"}) {
    SCOPED_TRACE("detach exit" + held);
    Result r = devsim({probe()}, "driver low_power\nstart detach exit" + held +
                                     "\nwait match ^pids \nwait 1.5 exit 3\n");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const size_t end = r.out.find("program: exited with status 3");
    EXPECT_NE(end, std::string::npos) << r.out;
    std::vector<int> pids = pids_in(r.out);
    ASSERT_EQ(pids.size(), 2u) << r.out;
    EXPECT_TRUE(gone(pids[1])) << "its child stayed";
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    if (held.empty()) continue;
    const size_t close = r.out.find(" low_power: closed\n");
    ASSERT_NE(close, std::string::npos) << r.out;
    EXPECT_LT(end, close) << r.out;
    // Its time: the close came as the child was ended, not after a wait.
    const size_t at = r.out.rfind('@', close);
    EXPECT_LT(std::stod(r.out.substr(at + 1, close - at - 1)), 1.5) << r.out;
  }
}

// stop sends SIGTERM first, so that the program may clean up after itself.
TEST_P(DevsimRun, StopLetsTheProgramCleanUp) {
  const std::string script = work() + "/cleans.sh", mark = work() + "/cleaned";
  std::ofstream(script) << "trap 'touch " << mark << "; exit 0' TERM\necho ready\n"
                        << "while :; do sleep 0.05; done\n";
  Result r = devsim({"/bin/sh"}, "start " + script + "\nwait line ready\nstop\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(mark)) << r.out << r.err;
  EXPECT_EQ(leftovers(), std::vector<std::string>{});

  // Its clean-up may use the drivers: they serve it while devsim waits.
  r = devsim({probe()}, "driver low_power\nstart cleanup\nwait line ready\nstop\n");
  EXPECT_EQ(r.status, 0) << r.err;
  const size_t stopped = r.out.find(" program: stopped\n");
  ASSERT_NE(stopped, std::string::npos) << r.out;
  const std::string after = r.out.substr(stopped);
  for (const char *said : {" low_power: closed\n", "close: 0\n", " low_power: open, flags 0x2",
                           "open /dev/low_power: ok\n"})
    EXPECT_NE(after.find(said), std::string::npos) << said << "\n" << r.out;
  EXPECT_EQ(after.find("SIGKILL"), std::string::npos) << r.out;
}

// A reader that goes away ends devsim as SIGPIPE would, after clean-up.
TEST_P(DevsimRun, EndsWhenItsOutputIsGone) {
  const std::string file =
      scenario_file("driver low_power\nstart stay\nwait match ^pids \nsleep 60\n");
  Result r = capture({"/bin/bash", "-c",
                      std::string("\"$0\" --log /dev/null \"$1\" \"$2\" | head -1 > \"$3\"; "
                                  "echo ${PIPESTATUS[0]}"),
                      DEVSIM_TOOL, probe(), file, work() + "/first"},
                     tmp_env());
  EXPECT_EQ(r.out, std::to_string(128 + SIGPIPE) + "\n") << r.err;
  std::ifstream first(work() + "/first");
  std::string line;
  std::getline(first, line);
  std::vector<int> pids = pids_in(line);
  ASSERT_EQ(pids.size(), 2u) << line;
  EXPECT_TRUE(gone(pids[0]));
  EXPECT_TRUE(gone(pids[1]));
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// A reader that stops reading does not keep devsim from ending on its signal.
TEST_P(DevsimRun, EndsBehindAReaderThatStoppedReading) {
  const std::string file = scenario_file("start 1 200000\nwait exit 0\n");
  Result r = capture({"/bin/bash", "-c",
                      "mkfifo \"$2/out\" && exec 3<>\"$2/out\" && "
                      "{ \"$0\" /usr/bin/seq \"$1\" >\"$2/out\" & } && d=$! && sleep 1 && "
                      "kill -TERM $d && for i in $(seq 200); do "
                      "kill -0 $d 2>/dev/null || break; sleep 0.05; done; "
                      "kill -0 $d 2>/dev/null && { kill -KILL $d; echo stuck; exit 1; }; "
                      "wait $d; echo $?",
                      DEVSIM_TOOL, file, work()},
                     tmp_env());
  EXPECT_EQ(r.out, std::to_string(128 + SIGTERM) + "\n") << r.err;
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// The statuses: the program's own unless a wait exit checked it, 126 when
// the program cannot be run, 2 for a scenario that cannot be read or parsed
// (and then the program never runs).
TEST_P(DevsimRun, StatusesMeanWhatTheySay) {
  const std::string probe_copy = work() + "/probe-copy";
  fs::copy_file(probe(), probe_copy);
  const std::string object = work() + "/object.o";
  const std::string not_executable = work() + "/not-executable";
  fs::copy_file(probe(), object);
  fs::copy_file(probe(), not_executable);
  fs::permissions(not_executable,
                  fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::remove);
  {
    // An ELF object file of the same machine: e_type 1 (ET_REL).
    std::fstream f(object, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(16);
    const char rel[2] = {1, 0};
    f.write(rel, 2);
  }
  const std::string library = program_path(mode(), "../sim/libdevsim.so");
  struct Case {
    std::vector<std::string> args;  // before the program
    std::string program;
    std::string scenario;  // empty: the scenario argument is the work folder
    int status;
    std::string err;  // the start of its standard error
  };
  const Case cases[] = {
      {{}, probe(), "start status 255\n", 255, "err\n"},
      {{}, probe(), "start status 1\nwait exit 1\n", 0, "err\n"},
      // Outside any build folder it finds its simulator library all the same.
      {{}, probe_copy, "start status 1\nwait exit 1\n", 0, "err\n"},
      {{}, probe(), "start status 1\nwait exit\n", 1, "err\n"},
      {{},
       probe(),
       "start status 1\nwait exit 0\n",
       125,
       "err\ndevsim: case.scn:2: the program ended with status 1, not 0\n"},
      {{},
       probe(),
       "start status 3\nwait line never\n",
       125,
       "err\ndevsim: case.scn:2: the program exited with status 3 before the line \"never\"\n"},
      {{}, work() + "/missing", "start\n", 126, "devsim: cannot run " + work() + "/missing"},
      {{}, not_executable, "start\n", 126, "devsim: cannot run " + not_executable},
      {{}, work(), "start\n", 126, "devsim: cannot run " + work() + ": a folder"},
      {{}, object, "start\n", 126, "devsim: " + object + " is an object file, not a program"},
      {{}, library, "start\n", 126, "devsim: " + library + " is a shared library"},
      {{}, probe(), "", 2, "devsim: " + work() + " is a folder, not a scenario"},
      {{},
       probe(),
       "start status 0\nsend low_power\n",
       2,
       "devsim: case.scn:2: too few arguments for send"},
      {{},
       probe(),
       "start status 0\nstart\n",
       2,
       "devsim: case.scn:2: the program has been started already"},
      {{"--bogus"}, probe(), "start status 0\n", 2, "devsim: unknown option --bogus"},
      // Options the kernel run cannot honour are refused, not dropped.
      {{"--kernel", "--pipe"},
       probe(),
       "start\n",
       2,
       "devsim: --pipe is of the simulator's run: with --kernel the program runs on the bed's "
       "kernel as it is, on pseudo-terminals\n"},
      {{"--qemu", "/usr/bin/qemu-arm", "--kernel"},
       probe(),
       "start\n",
       2,
       "devsim: --qemu is of the simulator's run"},
      {{"--kernel", "--sysroot", "/"}, probe(), "start\n", 2, "devsim: --sysroot is of the"},
      {{"--kernel", "--preload", "/lib.so"}, probe(), "start\n", 2, "devsim: --preload is of the"},
      {{"--kernel-limit", "5"},
       probe(),
       "start\n",
       2,
       "devsim: --kernel-limit is of the kernel run (--kernel)\n"},
      {{"--kernel", "--kernel-limit", "soon"},
       probe(),
       "start\n",
       2,
       "devsim: --kernel-limit: not a time in seconds: soon\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.program + ": " + c.scenario);
    std::vector<std::string> args = c.args;
    args.push_back(c.program);
    if (c.scenario.empty()) args.push_back(work());
    Result r = devsim(args, c.scenario);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
    if (c.status == 2) {
      EXPECT_EQ(r.out, "") << "the program ran";
    }
  }
  if (mode() == Mode::qemu) {
    Result r = devsim({"--qemu", work() + "/no-qemu", probe()}, "start status 0\n");
    EXPECT_EQ(r.status, 126);
    EXPECT_EQ(r.err, "devsim: no ARM emulator at " + work() +
                         "/no-qemu (install qemu-user, or see --qemu)\n");
  }
}

// The status file tells devsim's verdict apart from the program's own end,
// whatever status both give.
TEST_P(DevsimRun, TellsItsVerdictApartFromTheProgram) {
  const std::string file = work() + "/status";
  const struct {
    std::vector<std::string> args;  // after --status-file FILE
    std::string scenario;
    int status;
    std::string said;
  } cases[] = {
      {{probe()}, "start status 2\n", 2, "devsim 2 ok\nprogram exited 2\n"},
      {{probe()}, "start status 125\n", 125, "devsim 125 ok\nprogram exited 125\n"},
      {{probe()}, "start status 126\nwait exit 126\n", 0, "devsim 0 ok\nprogram exited 126\n"},
      {{probe()},
       "start status 1\nwait exit 0\n",
       125,
       "devsim 125 step-failed\nprogram exited 1\n"},
      {{probe()},
       "start stay\nwait 0.2 line never\n",
       125,
       "devsim 125 step-failed\nprogram ended by devsim\n"},
      {{probe()},
       "start stay\nwait match ^pids\nsignal SIGKILL\nwait exit\n",
       128 + 9,
       "devsim 137 ok\nprogram signal 9\n"},
      {{probe()}, "start stay\nwait match ^pids\nstop\n", 0, "devsim 0 ok\nprogram stopped\n"},
      {{probe()}, "start status 0\nbogus\n", 2, "devsim 2 usage\nprogram not started\n"},
      {{"--bogus", probe()}, "start\n", 2, "devsim 2 usage\nprogram not started\n"},
      {{work() + "/missing"}, "start\n", 126, "devsim 126 cannot-run\nprogram not started\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.scenario);
    std::vector<std::string> args = {"--status-file", file};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Result r = devsim(args, c.scenario);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(read_text(file), c.said);
    fs::remove(file);
  }
  Result unwritable =
      devsim({"--status-file", work() + "/none/status", probe()}, "start status 0\nwait exit 0\n");
  EXPECT_EQ(unwritable.status, 125);
  EXPECT_NE(unwritable.err.find("devsim: cannot write " + work() + "/none/status: "),
            std::string::npos)
      << unwritable.err;
}

// A TMPDIR too long for the sockets' paths gives way to a private folder of
// /tmp, removed at the end as the other.
TEST_P(DevsimRun, PlaysUnderALongTmpdir) {
  const std::string deep = work() + "/" + std::string(100, 'd');
  fs::create_directories(deep);
  Result r = capture({DEVSIM_TOOL, "--log", work() + "/events", probe(),
                      scenario_file("driver low_power\nstart open /dev/low_power\nwait exit 0\n")},
                     {"TMPDIR=" + deep});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "open /dev/low_power: ok\n");
  EXPECT_TRUE(fs::is_empty(deep));
}

// The signal that ends the program shows in its end event only: qemu's own
// line about it is not the program's standard error.
TEST_P(DevsimRun, ShowsNoWordOfQemuAsTheProgramsError) {
  const std::string scenario =
      scenario_file("start stay\nwait match ^pids\nsignal SIGABRT\nwait exit 134\n");
  // No core file, whatever the limit of the test's shell.
  Result r = capture({"/bin/sh", "-c", "ulimit -c 0; exec \"$0\" --log \"$1\" \"$2\" \"$3\"",
                      DEVSIM_TOOL, work() + "/events", probe(), scenario},
                     tmp_env());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "") << r.err;
  EXPECT_NE(read_text(work() + "/events").find("program: ended by signal 6 (SIGABRT)\n"),
            std::string::npos);
}

// A program that leaves stdio alone shows its lines as it prints them on the
// pseudo-terminal devsim gives it; with --pipe they stay in its buffer.
TEST_P(DevsimRun, ShowsOutputAsItComes) {
  const std::string scenario = "start plain hello\nwait 3 line hello\nstop\n";
  Result r = devsim({"--log", work() + "/events", probe()}, scenario);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "hello\n");
  Result piped = devsim({"--pipe", probe()}, scenario);
  EXPECT_EQ(piped.status, 125) << piped.out << piped.err;
  EXPECT_EQ(piped.err, "devsim: case.scn:2: timed out after 3 s waiting for the line \"hello\"\n");
}

// Lines of a scenario on standard input are played as they come, and the
// program's output shows while devsim waits for the next one.
TEST_P(DevsimRun, PlaysStandardInputAsItComes) {
  const std::string fifo = work() + "/lines";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  Process p({"/bin/sh", "-c", "exec \"$0\" --log \"$3\" \"$1\" < \"$2\"", DEVSIM_TOOL, probe(),
             fifo, work() + "/events"},
            environment({}, tmp_env()));
  int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const std::string first = "driver low_power\nstart stay\n";
  ASSERT_EQ(::write(fd, first.data(), first.size()), static_cast<ssize_t>(first.size()));
  EXPECT_TRUE(p.wait_lines(1)) << p.out() << p.err();
  EXPECT_TRUE(p.out().starts_with("pids ")) << p.out();
  const std::string last = "stop\n";
  ASSERT_EQ(::write(fd, last.data(), last.size()), static_cast<ssize_t>(last.size()));
  ::close(fd);
  Result r = p.wait();
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// The log holds the events apart from the program's lines: the program's
// start and end, opens of absent drivers with their error, signals, checks.
TEST_P(DevsimRun, LogsEveryEventApart) {
  const std::string log = work() + "/events";
  Result r = devsim({"--log", log, probe()},
                    "start open /dev/backcardrv /dev/vlm /dev/ttyQV4\nwait exit 0\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "open /dev/backcardrv: ENOENT\nopen /dev/vlm: ENOENT\nopen /dev/ttyQV4: ENOENT\n");
  std::vector<std::string> events;
  for (const std::string &line : lines(read_text(log))) {
    ASSERT_TRUE(line.starts_with("@")) << line;
    events.push_back(line.substr(line.find(' ') + 1));
  }
  const std::string absent =
      "open, flags 0x2 (O_RDWR) -> fails with errno 2 (ENOENT), "
      "the driver is absent";
  ASSERT_EQ(events.size(), 5u) << read_text(log);
  EXPECT_TRUE(events[0].starts_with("program: started, pid ")) << events[0];
  EXPECT_TRUE(events[0].ends_with("devsim_probe open /dev/backcardrv /dev/vlm /dev/ttyQV4"))
      << events[0];
  EXPECT_EQ(events[1], "backcardrv: " + absent);
  EXPECT_EQ(events[2], "vlm: " + absent);
  EXPECT_EQ(events[3], "ttyQV4: " + absent);
  EXPECT_EQ(events[4], "program: exited with status 0");

  Result s = devsim({"--log", log, probe()},
                    "driver low_power\nstart stay\nwait match ^pids\nexpect running\n"
                    "signal SIGKILL\nwait exit\n");
  EXPECT_EQ(s.status, 128 + 9) << s.err;
  const std::string text = read_text(log);
  for (const char *want : {" check: the program is running\n", " devsim: signal 9 (SIGKILL) sent\n",
                           " program: ended by signal 9 (SIGKILL)\n"})
    EXPECT_NE(text.find(want), std::string::npos) << want << text;
}

// devsim's own files, the scenario and the log, are not the program's.
TEST_P(DevsimRun, KeepsItsOwnFilesFromTheProgram) {
  const std::string log = work() + "/events";
  Result r = devsim({"--log", log, "/bin/ls"}, "start -l /proc/self/fd/\nwait exit 0\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("case.scn"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("/events"), std::string::npos) << r.out;
}

// Every number is checked for its range and refused with its line; the
// program never starts.
TEST_P(DevsimRun, RefusesNumbersOutOfRange) {
  const struct {
    const char *line;
    const char *message;
  } cases[] = {
      {"send low_power 4294967296", "signed 32-bit number out of range: 4294967296"},
      {"send low_power 2147483648", "signed 32-bit number out of range: 2147483648"},
      {"send low_power 1x", "not a number: 1x"},
      {"send low_power +1", "not a number: +1"},
      {"zone value 0x100000010 5", "unsigned 32-bit number out of range: 0x100000010"},
      {"zone value 0 0x100000000", "32-bit number out of range: 0x100000000"},
      {"sleep nan", "time out of range (0 to 10000000 seconds): nan"},
      {"sleep -1", "time out of range (0 to 10000000 seconds): -1"},
      {"sleep 1e400", "time out of range (0 to 10000000 seconds): 1e400"},
      {"timeout inf", "time out of range (0 to 10000000 seconds): inf"},
      {"wait read low_power -1", "count out of range: -1"},
      {"limit sigpending -1", "count out of range: -1"},
      {"signal 200", "signal out of range (1 to 64): 200"},
      {"signal 0", "signal out of range (1 to 64): 0"},
      {"signal SIGRTMIN+31", "signal out of range (1 to 64): SIGRTMIN+31"},
      {"signal SIGNOPE", "unknown signal: SIGNOPE"},
      {"answer backcardrv IOCTL_BC_GPIOINIT 0 word 0x1ffffffff",
       "32-bit number out of range: 0x1ffffffff"},
      {"answer backcardrv 0x100000000 0", "unsigned 32-bit number out of range: 0x100000000"},
      {"fail backcardrv IOCTL_BC_GPIOINIT 5000", "errno out of range: 5000"},
      {"wait exit 256", "exit status out of range (0 to 255): 256"},
      {"wait exit -1", "exit status out of range (0 to 255): -1"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    Result r = devsim({probe()}, std::string("driver low_power backcardrv vlm\n") + c.line +
                                     "\nstart status 0\n");
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_EQ(r.err, std::string("devsim: case.scn:2: ") + c.message + "\n");
    EXPECT_EQ(r.out, "");
  }
  // Names and numbers in range are taken.
  Result r = devsim({probe()},
                    "driver low_power\nsend low_power 2147483647 -2147483648\n"
                    "answer low_power 0xffffffff -1 word -1\nstart status 0\n"
                    "wait exit 0\n");
  EXPECT_EQ(r.status, 125) << r.out << r.err;  // the words find no program listening
  EXPECT_EQ(r.err, "devsim: case.scn:2: no program has low_power open\n");
}

// Hostile scenario files end with one line on standard error and status 2,
// the program never run and nothing left behind.
TEST_P(DevsimRun, RefusesHostileScenarios) {
  std::string junk;
  for (int i = 0; i < 4096; ++i) junk.push_back(static_cast<char>((i * 7919) % 256));
  const struct {
    const char *name;
    std::string text;
  } cases[] = {
      {"binary junk", junk},
      {"a 10 MB line", "start\nsend low_power " + std::string(10 << 20, '9') + "\n"},
      {"a 10 MB word", std::string(10 << 20, 'x') + "\n"},
      {"huge numbers", "timeout 1e308\n"},
      {"an include of itself", "include case.scn\n"},
      {"an include of a device", "include /dev/zero\n"},
      {"a bad pattern", "wait match (\n"},
      {"a repeat count past any limit", "wait match a{77777777777777777777}\n"},
      {"a repeat count past 255", "wait match ^x{1,256}$\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Result r = devsim({probe()}, c.text);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.err.starts_with("devsim: case.scn:")) << r.err.substr(0, 200);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err.substr(0, 200);
    EXPECT_LT(r.err.size(), 300u);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
  }
}

// A scenario shares set-up through include; a bad line in an included file
// is named by the line that includes it, then its own file and line.
TEST_P(DevsimRun, IncludesSharedSetUp) {
  scenario_file("# set-up\ndriver low_power\n", "common.scn");
  Result r = devsim({"--log", work() + "/events", probe()},
                    "include common.scn\nstart open /dev/low_power\nwait exit 0\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "open /dev/low_power: ok\n");
  scenario_file("driver low_power\nbogus\n", "common.scn");
  Result bad = devsim({probe()}, "include common.scn\nstart status 0\n");
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err, "devsim: case.scn:1: common.scn:2: unknown command: bogus\n");

  // An include inside an included file is found beside that file; a file of
  // the same name beside the first scenario is not the one.
  fs::create_directories(work() + "/parts");
  scenario_file("include drivers.scn\n", "parts/common.scn");
  scenario_file("driver low_power\n", "parts/drivers.scn");
  scenario_file("bogus\n", "drivers.scn");
  Result nested = devsim({"--log", work() + "/events", probe()},
                         "include parts/common.scn\nstart open /dev/low_power\nwait exit 0\n");
  EXPECT_EQ(nested.status, 0) << nested.err;
  EXPECT_EQ(nested.out, "open /dev/low_power: ok\n");
}

// Numbers are decimal or 0x hex, whatever their leading digits: 0100 is a
// hundred, 09 is nine; a status word in hex is its 32 bits.
TEST_P(DevsimRun, ReadsNumbersOneWay) {
  const std::string log = work() + "/events";
  const struct {
    const char *text;
    int value;
  } statuses[] = {{"0100", 100}, {"09", 9}};
  for (const auto &c : statuses) {
    SCOPED_TRACE(c.text);
    Result r = devsim({"--log", log, probe()},
                      std::string("start status ") + c.text + "\nwait exit " + c.text + "\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(read_text(log).find("program: exited with status " + std::to_string(c.value) + "\n"),
              std::string::npos)
        << read_text(log);
  }
  Result words = devsim({"--log", log, probe()},
                        "driver low_power\nstart words 2\nwait line ready\n"
                        "send low_power 0xffffffff 0xfffffffe\nwait exit 0\n");
  EXPECT_EQ(words.status, 0) << words.err;
  EXPECT_NE(words.out.find("words: 2 sum: -3\n"), std::string::npos) << words.out;
  EXPECT_NE(read_text(log).find("low_power: word -1 sent\n"), std::string::npos) << read_text(log);
  for (const char *bad : {"0x", "08x", "0x1g", "0o7"}) {
    Result r = devsim({probe()}, std::string("start status 0\nwait exit ") + bad + "\n");
    EXPECT_EQ(r.status, 2) << bad;
    EXPECT_EQ(r.err, std::string("devsim: case.scn:2: not a number: ") + bad + "\n");
  }
}

// A line that could mean two things, or nothing, is refused with its line
// before the program starts.
TEST_P(DevsimRun, RefusesLinesThatMeanNothing) {
  const struct {
    const char *text;
    const char *message;  // after "devsim: case.scn:"
  } cases[] = {
      {"start\nwait match\n", "2: wait match without a pattern"},
      {"start\nwait 2 line \n", "2: wait line without a text"},
      {"start\nwait stderr line\n", "2: wait line without a text"},
      {"start \"a b\n", "1: a quote is not closed"},
      {"start\nwait line \"a\"b c\n", "2: a quote is not closed"},
      {"driver backcardrv\nanswer backcardrv LOWPOWER_OUTOF_READ 0\nstart\n",
       "2: LOWPOWER_OUTOF_READ (0x4c03) is a request of low_power, not of backcardrv"},
      {"driver low_power\nhold low_power 0x4d08\nstart\n",
       "2: IOCTL_ZEP_OUTOF_READ (0x4d08) is a request of backcardrv, not of low_power"},
      {"driver vlm\nstart\nwait request vlm IOCTL_BC_GPIOINIT\n",
       "3: IOCTL_BC_GPIOINIT (0x80044d06) is a request of backcardrv, not of vlm"},
      {"driver vlm\nfile vlm.refuze\nstart\n",
       "2: no driver reads a file vlm.refuze (vlm.refuse, vlm.positive, vlm.nocount, "
       "vlm.log, ttyQV4.refuse-settings, ttyQV4.write-interrupt, ttyQV4.write-limit, "
       "ttyQV4.write-chunk)"},
      {"driver low_power\nsend low_power 1\n", " the scenario never starts the program"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    Result r = devsim({probe()}, c.text);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, std::string("devsim: case.scn:") + c.message + "\n");
    EXPECT_EQ(r.out, "") << "the program ran";
  }
  // A number not named as any driver's request stays the scenario's to give.
  Result r = devsim({probe()},
                    "driver backcardrv\nanswer backcardrv 0x4d7f 0\nstart status 0\n"
                    "wait exit 0\n");
  EXPECT_EQ(r.status, 0) << r.err;
}

// start gives the program arguments in quotes as one, blanks and all.
TEST_P(DevsimRun, StartsWithQuotedArguments) {
  const std::string log = work() + "/events";
  Result r =
      devsim({"--log", log, "/usr/bin/printf"}, "start \"[%s]\\n\" \"a  b\" c \"\"\nwait exit 0\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "[a  b]\n[c]\n[]\n");
  EXPECT_NE(read_text(log).find(": /usr/bin/printf [%s]\\n \"a  b\" c \"\"\n"), std::string::npos)
      << read_text(log);
}

// On standard input a line that does not parse is said, the lines after it
// are played, and devsim's status at the end says a line was refused.
TEST_P(DevsimRun, GoesOnAfterARefusedLineOfStandardInput) {
  const std::string text =
      "driver low_power\nstart status 0\nsend low_power\nwait line out\nbogus\nwait exit 0\n";
  Result r =
      capture({"/bin/sh", "-c", "printf '%s' \"$2\" | \"$0\" \"$1\"", DEVSIM_TOOL, probe(), text},
              tmp_env());
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_NE(r.out.find("\nout\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" program: exited with status 0\n"), std::string::npos) << r.out;
  // The program's own "err" line may come anywhere among devsim's.
  for (const char *said : {"devsim: stdin:3: too few arguments for send\n",
                           "devsim: stdin:5: unknown command: bogus\n",
                           "devsim: stdin:6 (end): 2 lines of standard input did not parse\n"})
    EXPECT_NE(r.err.find(said), std::string::npos) << said << r.err;
}

// wait blocked NODE sees a program asleep on the node in any of the calls
// that wait for a descriptor, or for the node's signal; one asleep on
// something else is not blocked on the node.
TEST_P(DevsimRun, SeesAProgramWaitOnANode) {
  const struct {
    const char *how;
    const char *wake;
  } cases[] = {{"read", "send low_power 1"},
               {"poll", "send low_power 1"},
               {"select", "send low_power 1"},
               {"epoll", "send low_power 1"},
               {"sigwait", "signal 42"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.how);
    Result r = devsim({"--log", work() + "/events", probe()},
                      std::string("driver low_power\nstart waitin ") + c.how +
                          "\nwait line ready\nwait 5 blocked low_power\n" + c.wake +
                          "\nwait 5 line woke: 1\nwait 5 exit 0\n");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
  }
  Result port = devsim({"--log", work() + "/events", probe()},
                       "driver ttyQV4\nstart echo-port 2\nwait line ready\n"
                       "wait 5 blocked ttyQV4\nport send 01 fe\nwait 5 line got 01 fe\n"
                       "wait 5 exit 0\n");
  EXPECT_EQ(port.status, 0) << port.out << port.err;
  Result other = devsim({"--log", work() + "/events", probe()},
                        "driver low_power backcardrv\nstart waitin pipe\nwait line ready\n"
                        "wait 0.5 blocked low_power\n");
  EXPECT_EQ(other.status, 125);
  EXPECT_EQ(other.err,
            "devsim: case.scn:4: timed out after 0.5 s waiting for the program to wait on "
            "low_power\n");
  Result bad = devsim({probe()}, "start\nwait blocked vlm\n");
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err,
            "devsim: case.scn:2: not a driver devsim plays: vlm (low_power or backcardrv)\n");
}

// Words beyond what the socket's buffer holds are delivered in full: bursts
// of 256 words, the most one send takes, one after another.
TEST_P(DevsimRun, DeliversABurstOfWords) {
  std::string burst = "send low_power";
  for (size_t i = 1; i <= Sim::kBurstWords; ++i) burst += " 1";
  std::string sends;
  for (int i = 0; i < 12; ++i) sends += burst + "\n";
  Result r =
      devsim({"--log", work() + "/events", probe()},
             "driver low_power\nstart words 3072\nwait line ready\n" + sends + "wait 60 exit 0\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("words: 3072 sum: 3072\n"), std::string::npos) << r.out;
  // One more word than a burst takes is refused before the program starts.
  Result more = devsim({probe()}, "driver low_power\nstart words 1\n" + burst + " 1\n");
  EXPECT_EQ(more.status, 2);
  EXPECT_EQ(more.err, "devsim: case.scn:3: send takes 256 words at most, not 257\n");
  EXPECT_EQ(more.out, "");
}

// The program devsim checks is the one it runs, found in PATH as a shell
// finds it; the scenario's environment joins devsim's own.
TEST_P(DevsimRun, RunsTheProgramItChecked) {
  const fs::path dir = fs::path(work()) / "path";
  fs::create_directories(dir);
  fs::copy_file(probe(), dir / "probe");
  // A file of that name in the current folder is not what PATH finds.
  Result r =
      capture({"/bin/sh", "-c",
               "cd \"$1\" && printf '#!/bin/sh\\necho wrong\\n' > probe && chmod +x probe "
               "&& printf 'start env PROBE\\n' > s.scn && PATH=\"$2\" exec \"$0\" "
               "--preload \"$3\" probe s.scn",
               DEVSIM_TOOL, work(), dir.string(), program_path(mode(), "../sim/libdevsim.so")},
              {"PROBE=found", "TMPDIR=" + work()});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // The file PATH found is the one started, and it ran.
  EXPECT_NE(r.out.find(": " + (dir / "probe").string() + " env PROBE\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\nPROBE=found\n"), std::string::npos) << r.out;
  Result missing = capture({DEVSIM_TOOL, "no-such-probe"}, {"PATH=" + dir.string()});
  EXPECT_EQ(missing.status, 126);
  EXPECT_EQ(missing.err, "devsim: no-such-probe: not found in PATH\n");

  // LD_PRELOAD joins the simulator's library; the simulator still plays.
  Result joined =
      devsim({"--log", work() + "/events", probe()},
             "driver low_power\nenv LD_PRELOAD=" + program_path(mode(), "../sim/libdevsim.so") +
                 "\nenv EXTRA=1\nstart open /dev/low_power\nwait exit 0\n");
  EXPECT_EQ(joined.status, 0) << joined.err;
  EXPECT_EQ(joined.out, "open /dev/low_power: ok\n");
  Result own = devsim({probe()}, "env DEVSIM_DIR=/tmp\nstart status 0\n");
  EXPECT_EQ(own.status, 2);
  EXPECT_EQ(own.err, "devsim: case.scn:1: DEVSIM_DIR is devsim's own; a scenario cannot set it\n");

  // Library folders come first in the loader's path, the scenario's after.
  Result libs = devsim(
      {"--log", work() + "/events", "--library-path", "/one", "--library-path", "/two", probe()},
      "env LD_LIBRARY_PATH=/three\nstart env LD_LIBRARY_PATH\nwait exit 0\n");
  EXPECT_EQ(libs.status, 0) << libs.err;
  // Under qemu the sysroot's own folders follow, for its C library.
  std::string sysroot_libs;
  if (mode() == Mode::qemu)
    for (const std::string &dir : sysroot_library_dirs(Target{}.sysroot)) sysroot_libs += ":" + dir;
  EXPECT_EQ(libs.out, "LD_LIBRARY_PATH=/one:/two:/three" + sysroot_libs + "\n");
}

// The fuller language: each case a scenario, the status it gives and a line
// its log must hold, or devsim's standard error when it fails.
TEST_P(DevsimRun, PlaysTheFullerLanguage) {
  struct Case {
    const char *name;
    std::string program;
    std::string scenario;
    int status;
    std::string log;  // a line the events must hold; empty: none
    std::string err;  // devsim's standard error when the status is not 0
  };
  const std::string lp = program_path(mode(), "lpwait");
  const std::string vp = program_path(mode(), "vellumprobe");
  const Case cases[] = {
      {"a read that fails once", probe(),
       "driver low_power\nreads low_power nowait\nstart read 2\nwait line ready 0\n"
       "reads low_power fail-once EAGAIN\nsignal SIGUSR1\nwait line read: -1 EAGAIN\n"
       "wait line ready 1\nsignal SIGUSR1\nwait line read 0: -7\nwait exit 0\n",
       0, "low_power: read, fails with errno 11 (EAGAIN)", ""},
      {"a driver unplugged and plugged again", probe(),
       "driver low_power\nstart opens 3\nwait line ready\nsignal SIGUSR1\n"
       "wait line open /dev/low_power: ok\nunplug low_power\nwait close low_power\n"
       "signal SIGUSR1\nwait line open /dev/low_power: ENOENT\ndriver low_power\n"
       "signal SIGUSR1\nwait line open /dev/low_power: ok\nwait exit 0\n",
       0, "low_power: unplugged", ""},
      {"bytes for the program to read, and the bytes it wrote", probe(),
       "driver ttyQV4\nstart echo-port 3\nwait line ready\nport send 01 fe 7f\n"
       "wait line got 01 fe 7f\nwait exit 0\nport expect 01 fe 7f\n",
       0, "check: the port received 3 bytes: 01 fe 7f", ""},
      {"other bytes than expected", probe(),
       "driver ttyQV4\nstart echo-port 2\nwait line ready\nport send 01 02\nwait exit 0\n"
       "port expect 01 03\n",
       125, "", "devsim: case.scn:6: the port received 2 bytes: 01 02, not 2 bytes: 01 03\n"},
      {"a wait on an unplugged driver", probe(),
       "driver low_power\nstart opens 1\nwait line ready\nsignal SIGUSR1\n"
       "wait line open /dev/low_power: ok\nunplug low_power\ntimeout 30\n"
       "wait read low_power\n",
       125, "",
       "devsim: case.scn:8: the driver low_power was unplugged before read 1 of low_power\n"},
      {"a quiet program", probe(), "start stay\nwait match ^pids\nexpect quiet 0.3\nstop\n", 0,
       "check: the program was quiet for 0.3 s", ""},
      {"a program that polls is not quiet", lp,
       "driver low_power\nstart\nwait blocked\nreads low_power nowait\nsend low_power 1\n"
       "wait line lowpower_read_status: 1\nexpect quiet 0.5\n",
       125, "", "devsim: case.scn:7: the program printed or called a driver within 0.5 s\n"},
      {"a program that ended", probe(), "start status 0\nwait exit\nexpect not running\n", 0,
       "check: the program is not running", ""},
      {"a program that runs", probe(), "start stay\nwait match ^pids\nexpect not running\n", 125,
       "", "devsim: case.scn:3: the program is running\n"},
      {"a zone request failed and waited for by name", vp,
       "driver vlm\nfail vlm IOCTL_VELLUM_WRITE\nstart\n"
       "wait request vlm IOCTL_VELLUM_WRITE\nwait exit 0\n",
       0,
       // Failed before the driver reads the in-words, as the kernel's does.
       "vlm: IOCTL_VELLUM_WRITE (0x220808), in 8 bytes, out 0 bytes -> -1 errno 5 (EIO)", ""},
      {"a zone request held, then served as usual", vp,
       "driver vlm\nhold vlm IOCTL_VELLUM_READ\nstart\nwait request vlm IOCTL_VELLUM_READ\n"
       "expect running\nrelease vlm IOCTL_VELLUM_READ\nwait exit 0\n",
       0, "vlm: IOCTL_VELLUM_READ (0x220804) released, served as usual", ""},
      {"a zone request failed with its errno", vp,
       "driver vlm\nfail vlm IOCTL_VELLUM_FLUSH ENOSPC\nstart\nwait exit 0\n", 0,
       "vlm: IOCTL_VELLUM_FLUSH (0x220824), in 4 bytes, out 0 bytes -> -1 errno 28 (ENOSPC)", ""},
      {"a line of standard error", probe(), "start status 0\nwait stderr line err\n", 0, "", ""},
      {"a line matching a pattern", probe(), "start env HOME\nwait match ^HOME(=| unset)\n", 0, "",
       ""},
  };
  const std::string log = work() + "/events";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Result r = devsim({"--log", log, c.program}, c.scenario);
    EXPECT_EQ(r.status, c.status) << r.out << r.err << read_text(log);
    if (!c.log.empty()) {
      bool found = false;
      for (const std::string &line : lines(read_text(log)))
        found = found || line.substr(line.find(' ') + 1) == c.log;
      EXPECT_TRUE(found) << read_text(log);
    }
    if (c.status != 0) {
      EXPECT_EQ(r.err, c.err);
    }
  }
  Result bad = devsim({probe()}, "driver vlm\nanswer vlm IOCTL_VELLUM_READ 0 word 1\n");
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err, "devsim: case.scn:2: the zone's requests take no word in their answer\n");
}

DEVSIM_BOTH_WAYS(DevsimRun);

}  // namespace
