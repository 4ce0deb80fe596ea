// devsim: runs one board program, native or ARM, against simulated drivers
// in a fresh simulator folder and plays a scenario to it.
#include "player.h"
#include "program_file.h"
#include "record.h"
#include "words.h"

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const char usage[] =
    "Usage: devsim [--preload LIB] [--library-path DIR]... [--sysroot DIR] [--qemu PATH]\n"
    "              [--pipe] [--log FILE] [--status-file FILE] PROGRAM [SCENARIO]\n"
    "       devsim --kernel [--kernel-image FILE] [--initramfs FILE] [--library-path DIR]...\n"
    "              [--kernel-limit S] [--log FILE] [--status-file FILE] PROGRAM SCENARIO...\n"
    "       devsim --kernel-setup [DIR]\n"
    "       devsim --record SCENARIO [--preload LIB] [--library-path DIR]... PROGRAM [ARG...]\n";

const char about[] =
    "Runs the board program PROGRAM (a native or a 32-bit ARM build; ARM runs\n"
    "under qemu; a name without a slash is looked up in PATH) against simulated\n"
    "drivers in a fresh simulator folder, and plays the scenario read from\n"
    "SCENARIO, or from standard input when it is - or missing. A scenario file is\n"
    "read and checked whole before the program starts; lines from standard input\n"
    "are played as they come. Prints the program's output as it comes (its\n"
    "standard error on devsim's) and a line \"@SECONDS NODE: EVENT\" for each\n"
    "driver event; results of checks are \"@SECONDS check: ...\". The program's\n"
    "standard output and error are pseudo-terminals, its standard input /dev/null.\n"
    "\n"
    "Options:\n"
    "  --preload LIB        the simulator library built for PROGRAM (default: the\n"
    "                       one of PROGRAM's build folder, else the one installed\n"
    "                       with devsim for PROGRAM's machine)\n"
    "  --library-path DIR   a folder where PROGRAM's libraries are found first\n"
    "                       (repeatable; default lib/ beside PROGRAM's bin/ folder,\n"
    "                       on every target)\n"
    "  --sysroot DIR        qemu's -L for an ARM program (default /usr/arm-linux-gnueabihf)\n"
    "  --qemu PATH          the ARM emulator (default /usr/bin/qemu-arm)\n"
    "  --pipe               give the program pipes, not pseudo-terminals\n"
    "  --log FILE           write the event lines to FILE, not to standard output\n"
    "  --status-file FILE   write to FILE, at the end, devsim's status and verdict\n"
    "                       apart from how the program ended (see below)\n"
    "  --kernel             play to the ARM PROGRAM on the armmp kernel of the test\n"
    "                       bed under qemu-system-arm, against its driver modules,\n"
    "                       with devsim's player running there; several SCENARIOs\n"
    "                       play in one boot, each transcript between the lines\n"
    "                       \"=== scenario SCENARIO\" and \"=== status N\"\n"
    "  --kernel-image FILE  the kernel to boot (default: the build's, else the\n"
    "                       installed initramfs's release in /boot or where\n"
    "                       --kernel-setup put it)\n"
    "  --kernel-setup [DIR] fetch that kernel (Debian's armhf package, downloaded\n"
    "                       and extracted, not installed) into DIR (default\n"
    "                       ~/.cache/devsim/kernel)\n"
    "  --initramfs FILE     the bed's initramfs (default: the arm build's, else\n"
    "                       the one of the devsim-simulator package)\n"
    "  --record SCENARIO    run PROGRAM with ARGs against the real drivers, with\n"
    "                       their recorder preloaded (--preload names it; default\n"
    "                       libdevsim-record.so beside the simulator library), and\n"
    "                       write to SCENARIO what plays their answers back\n"
    "  --kernel-limit S     the kernel run's limit in seconds for each scenario,\n"
    "                       the boot included (default 300)\n"
    "  --help               this text\n"
    "\n"
    "Scenario: one command a line; a line starting with # is a remark. NODE is\n"
    "low_power or backcardrv (vlm too for answer, fail, hold, release and wait\n"
    "request); REQUEST a request name (IOCTL_ZEP_OUTOF_READ) or\n"
    "number; SIG a signal name (SIGIO, SIGRTMIN+2) or number as the program sees\n"
    "it; T seconds; waits give up after T seconds (default 15).\n";

const char statuses[] =
    "\n"
    "Exit status: 0 when every step held and the program ended as a \"wait exit\n"
    "STATUS\" expected, or by stop; else the program's own status (128 + N when\n"
    "signal N ended it); 125 when a step failed or timed out (devsim says which\n"
    "line) or devsim's output could not be written; 126 when the program cannot\n"
    "be run; 2 for wrong usage or a scenario that cannot be read or does not\n"
    "parse; 128 + N when devsim's own signal N ended it. A program's own status\n"
    "can be any of these: --status-file FILE tells them apart, in two lines:\n"
    "    devsim STATUS VERDICT  VERDICT: ok (every step held), usage, step-failed,\n"
    "                           cannot-run, interrupted or, on the kernel,\n"
    "                           machine-failed\n"
    "    program OUTCOME        exited N, signal N, stopped, ended by devsim (after\n"
    "                           a failed step), not started or lost with the machine\n"
    "With --kernel and several scenarios, the overall line first, then each\n"
    "scenario's two lines after a line \"scenario SCENARIO\".\n";

void print_help() {
  std::fputs(usage, stdout);
  std::fputs(about, stdout);
  for (const devsim::Player::Command &c : devsim::Player::commands()) {
    std::string forms = c.args;
    size_t at = 0;
    do {
      size_t nl = forms.find('\n', at);
      std::string form = forms.substr(at, nl == std::string::npos ? nl : nl - at);
      std::printf("  %s%s%s\n", c.name, form.empty() ? "" : " ", form.c_str());
      at = nl == std::string::npos ? nl : nl + 1;
    } while (at != std::string::npos);
    std::string help = c.help;
    for (size_t from = 0; from < help.size();) {
      size_t nl = help.find('\n', from);
      std::printf("        %s\n", help.substr(from, nl - from).c_str());
      from = nl == std::string::npos ? help.size() : nl + 1;
    }
  }
  std::fputs(statuses, stdout);
}

// Where --status-file writes devsim's verdict and the program's end.
std::string status_file;

// devsim's status, written to the status file when there is one.
int ending(int status, const char *verdict, const std::string &program = "not started") {
  if (status_file.empty()) return status;
  FILE *f = std::fopen(status_file.c_str(), "we");
  bool ok = f != nullptr &&
            std::fprintf(f, "devsim %d %s\nprogram %s\n", status, verdict, program.c_str()) > 0;
  if (f != nullptr && std::fclose(f) != 0) ok = false;
  if (!ok) {
    std::fprintf(stderr, "devsim: cannot write %s: %s\n", status_file.c_str(),
                 std::strerror(errno));
    return status == 0 ? devsim::kStepFailed : status;
  }
  return status;
}

// Runs the kernel's test bed player (scenario.py) with `args`.
int run_kernel_player(std::vector<std::string> args) {
  // Installed beside devsim's simulator library, or this source tree's.
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error).parent_path();
  std::string player = (self / DEVSIM_INSTALLED_DIR / "kernel" / "scenario.py").lexically_normal();
  if (access(player.c_str(), R_OK) != 0) player = DEVSIM_KERNEL_PLAYER;
  if (player.empty() || access(player.c_str(), R_OK) != 0) {
    std::fprintf(stderr, "devsim: no player for the kernel's test bed (scenario.py) in %s\n",
                 (self / DEVSIM_INSTALLED_DIR / "kernel").lexically_normal().c_str());
    return ending(devsim::kStepFailed, "machine-failed");
  }
  // -B: no bytecode beside the player, in the source tree or the install.
  args.insert(args.begin(), {"/usr/bin/python3", "-B", player});
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::fflush(nullptr);
  execv(argv[0], argv.data());
  std::fprintf(stderr, "devsim: cannot start the kernel's player %s: %s\n", player.c_str(),
               std::strerror(errno));
  return ending(devsim::kCannotStart, "cannot-run");
}

// Hands checked scenarios to the bed's player, which boots the kernel once
// for all of them.
int play_on_kernel(const std::vector<std::string> &options, const std::string &program,
                   const std::vector<std::string> &scenarios) {
  std::string path = program;
  if (path.find('/') == std::string::npos) {
    const char *dirs = std::getenv("PATH");
    std::string list = dirs != nullptr ? dirs : "";
    for (size_t at = 0; at <= list.size();) {
      size_t end = list.find(':', at);
      if (end == std::string::npos) end = list.size();
      std::string dir = list.substr(at, end - at);
      std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
      if (access(candidate.c_str(), X_OK) == 0) {
        path = candidate;
        break;
      }
      at = end + 1;
    }
  }
  if (access(path.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "devsim: cannot run %s: %s\n", program.c_str(), std::strerror(errno));
    return ending(devsim::kCannotStart, "cannot-run");
  }
  std::vector<std::string> args = options;
  args.push_back("--");
  args.push_back(path);
  args.insert(args.end(), scenarios.begin(), scenarios.end());
  return run_kernel_player(args);
}

// On the test bed's kernel, the run's limit the host set (bed.timeout on
// the kernel's command line, from the boot on), less a margin to end in:
// the step waiting then fails with its line, before the machine is stopped.
void limit_kernel_run(devsim::Player &player) {
  std::ifstream cmdline("/proc/cmdline"), uptime("/proc/uptime");
  std::string word;
  double limit = -1, up = 0;
  while (cmdline >> word)
    if (word.starts_with("bed.timeout=")) limit = std::atof(word.c_str() + 12);
  if (limit <= 0 || !(uptime >> up)) return;
  constexpr double margin = 2;
  const auto left = std::chrono::milliseconds(static_cast<long long>((limit - up - margin) * 1000));
  char text[128];
  std::snprintf(text, sizeof text, "the kernel run's limit of %g s (--kernel-limit) ran out", limit);
  player.limit_run(std::chrono::steady_clock::now() + left, text);
}

void on_signal(int sig) { devsim::note_signal(sig); }

void catch_signals() {
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaction(sig, &sa, nullptr);
}

int usage_error(const std::string &why) {
  if (!why.empty()) std::fprintf(stderr, "devsim: %s\n", why.c_str());
  std::fputs(usage, stderr);
  return ending(devsim::kBadUsage, "usage");
}

}  // namespace

int main(int argc, char **argv) {
  catch_signals();
  devsim::Target target;
  target.output = devsim::Output::terminals;
  std::string scenario = "-";
  std::string program;
  std::string preload;
  std::string log_path;
  bool library_path_given = false;
  bool kernel = false;
  bool kernel_limit = false;
  // Options of the simulator's run, which the kernel run cannot honour.
  std::vector<std::string> simulator_only;
  std::vector<std::string> kernel_options;
  std::string record;
  std::vector<std::string> record_args;
  int positional = 0;
  std::vector<std::string> more_scenarios;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // With --record, what follows the program is its arguments.
    if (!record.empty() && positional > 0) {
      record_args.push_back(a);
      continue;
    }
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) return {};
      return argv[++i];
    };
    if (a == "--help" || a == "-h") {
      print_help();
      return std::fflush(stdout) == 0 ? 0 : devsim::kStepFailed;
    }
    if (a == "--kernel-setup" && i == 1) {
      // Fetches the bed's kernel into DIR (default: the user's cache).
      if (argc > 3) return usage_error("--kernel-setup takes one folder at most");
      std::vector<std::string> args = {"--kernel-setup"};
      if (argc == 3) args.push_back(argv[2]);
      return run_kernel_player(args);
    }
    if (a == "--kernel") {
      kernel = true;
    } else if (a == "--preload" || a == "--sysroot" || a == "--qemu" || a == "--library-path" ||
               a == "--log" || a == "--kernel-image" || a == "--initramfs" || a == "--record" ||
               a == "--status-file" || a == "--kernel-limit") {
      std::string v = value();
      if (v.empty()) return usage_error(a + " needs a value");
      if (a == "--kernel-image") kernel_options.insert(kernel_options.end(), {"--kernel", v});
      if (a == "--initramfs") kernel_options.insert(kernel_options.end(), {"--initrd", v});
      if (a == "--library-path" || a == "--log")
        kernel_options.insert(kernel_options.end(), {a, v});
      if (a == "--kernel-limit") {
        try {
          devsim::seconds(v);
        } catch (const std::runtime_error &e) {
          return usage_error(std::string("--kernel-limit: ") + e.what());
        }
        kernel_options.insert(kernel_options.end(), {"--timeout", v});
        kernel_limit = true;
      }
      if (a == "--preload" || a == "--sysroot" || a == "--qemu") simulator_only.push_back(a);
      if (a == "--preload") preload = v;
      if (a == "--sysroot") target.sysroot = v;
      if (a == "--qemu") target.qemu = v;
      if (a == "--log") log_path = v;
      if (a == "--record") record = v;
      if (a == "--status-file") status_file = v;
      if (a == "--library-path") {
        target.library_path.push_back(v);
        library_path_given = true;
      }
    } else if (a == "--pipe") {
      target.output = devsim::Output::pipes;
      simulator_only.push_back(a);
    } else if (a == "--") {
      // What follows is positional.
      for (++i; i < argc; ++i) {
        if (positional == 0)
          program = argv[i];
        else if (positional == 1)
          scenario = argv[i];
        else
          more_scenarios.push_back(argv[i]);
        ++positional;
      }
    } else if (a.size() > 1 && a[0] == '-' && a != "-") {
      return usage_error("unknown option " + a);
    } else if (positional == 0) {
      program = a;
      ++positional;
    } else if (positional == 1) {
      scenario = a;
      ++positional;
    } else {
      more_scenarios.push_back(a);
    }
  }
  // Several scenarios are played on the kernel only, in one boot.
  if (!more_scenarios.empty() && !kernel) return usage_error("too many arguments");
  if (program.empty()) return usage_error("");
  if (!record.empty()) {
    if (kernel) return usage_error("--record runs the program against the drivers it finds");
    std::string why;
    if (!devsim::resolve_program(program, target, preload, why) &&
        (preload.empty() || target.program.empty())) {
      std::fprintf(stderr, "devsim: %s\n", why.c_str());
      return devsim::kCannotStart;
    }
    if (!library_path_given) devsim::default_library_path(target);
    std::string recorder = !preload.empty() ? preload : devsim::recorder_beside(target.preload);
    if ((target.preload.empty() && preload.empty()) || access(recorder.c_str(), R_OK) != 0) {
      std::fprintf(stderr, "devsim: no recorder library for %s%s (see --preload)\n",
                   target.program.c_str(), recorder.empty() ? "" : (" at " + recorder).c_str());
      return devsim::kCannotStart;
    }
    return devsim::record_run(target, recorder, record_args, record);
  }
  if (kernel && scenario == "-") return usage_error("--kernel plays a scenario file");
  if (kernel && !simulator_only.empty())
    return usage_error(simulator_only[0] +
                       " is of the simulator's run: with --kernel the program runs on the "
                       "bed's kernel as it is, on pseudo-terminals");
  if (!kernel && kernel_limit) return usage_error("--kernel-limit is of the kernel run (--kernel)");
  // The bed's player writes it, each scenario's verdict and program apart.
  if (kernel && !status_file.empty())
    kernel_options.insert(kernel_options.end(), {"--status-file", status_file});

  // The scenario first: a scenario that cannot be read is wrong usage.
  bool stdin_lines = false;
  std::ifstream file;
  std::string scenario_name = "stdin";
  std::string scenario_dir = ".";
  if (scenario != "-") {
    std::error_code ec;
    if (fs::is_directory(scenario, ec)) {
      std::fprintf(stderr, "devsim: %s is a folder, not a scenario\n", scenario.c_str());
      return ending(devsim::kBadUsage, "usage");
    }
    file.open(scenario);
    if (!file) {
      std::fprintf(stderr, "devsim: cannot read %s: %s\n", scenario.c_str(), std::strerror(errno));
      return ending(devsim::kBadUsage, "usage");
    }
    scenario_name = fs::path(scenario).filename().string();
    scenario_dir = fs::path(scenario).parent_path().string();
    if (scenario_dir.empty()) scenario_dir = ".";
  } else {
    struct stat st {};
    stdin_lines = fstat(0, &st) != 0 || !S_ISREG(st.st_mode);
  }

  // What runs killed outright left behind: a simulator run's folder and a
  // kernel run's.
  devsim::remove_abandoned_folders("devsim");
  devsim::remove_abandoned_folders("devsim-kernel");

  if (kernel) {
    // Checked whole here, as for the simulator; the bed's player plays them.
    // Every scenario is checked, so that each one's mistake is named.
    bool refused = false;
    try {
      devsim::Player checker(target, nullptr);
      checker.load(file, scenario_name, scenario_dir);
    } catch (const devsim::ScenarioError &e) {
      std::fprintf(stderr, "devsim: %s\n", e.what());
      refused = true;
    }
    for (const std::string &more : more_scenarios) {
      std::error_code ec;
      std::ifstream other(more);
      if (fs::is_directory(more, ec) || !other) {
        std::fprintf(stderr, "devsim: cannot read %s: %s\n", more.c_str(),
                     fs::is_directory(more, ec) ? "a folder, not a scenario" : std::strerror(errno));
        refused = true;
        continue;
      }
      std::string dir = fs::path(more).parent_path().string();
      try {
        devsim::Player checker(target, nullptr);
        checker.load(other, fs::path(more).filename().string(), dir.empty() ? "." : dir);
      } catch (const devsim::ScenarioError &e) {
        std::fprintf(stderr, "devsim: %s\n", e.what());
        refused = true;
      }
    }
    if (refused) return ending(devsim::kBadUsage, "usage");
    std::vector<std::string> scenarios = {scenario};
    scenarios.insert(scenarios.end(), more_scenarios.begin(), more_scenarios.end());
    return play_on_kernel(kernel_options, program, scenarios);
  }

  std::string why;
  if (!devsim::resolve_program(program, target, preload, why)) {
    std::fprintf(stderr, "devsim: %s\n", why.c_str());
    return ending(devsim::kCannotStart, "cannot-run");
  }
  if (!library_path_given) devsim::default_library_path(target);

  FILE *log = nullptr;
  if (!log_path.empty()) {
    log = std::fopen(log_path.c_str(), "we");
    if (log == nullptr) {
      std::fprintf(stderr, "devsim: cannot write %s: %s\n", log_path.c_str(), std::strerror(errno));
      return ending(devsim::kBadUsage, "usage");
    }
  }
  struct LogCloser {
    FILE *f;
    ~LogCloser() {
      if (f != nullptr) std::fclose(f);
    }
  } closer{log};

  std::unique_ptr<devsim::Player> played;
  try {
    played = std::make_unique<devsim::Player>(target, log);
    devsim::Player &player = *played;
    if (!log_path.empty())
      player.keep_screens_in(std::filesystem::path(log_path).parent_path().string());
    try {
      if (!stdin_lines) player.load(scenario == "-" ? std::cin : file, scenario_name, scenario_dir);
      // Read whole: the program must not inherit it.
      if (file.is_open()) file.close();
    } catch (const devsim::ScenarioError &e) {
      std::fprintf(stderr, "devsim: %s\n", e.what());
      return ending(devsim::kBadUsage, "usage");
    }
    if (target.mode == devsim::Mode::kernel) limit_kernel_run(player);
    const int status = player.play(stdin_lines);
    return ending(status, player.verdict(), player.program_outcome());
  } catch (const devsim::Interrupted &i) {
    return ending(128 + i.sig, "interrupted", played ? played->program_outcome() : "not started");
  } catch (const std::exception &e) {
    std::fprintf(stderr, "devsim: %s\n", e.what());
    return ending(devsim::kStepFailed, "step-failed",
                  played ? played->program_outcome() : "not started");
  }
}
