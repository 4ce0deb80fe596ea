// devsim: runs one board program, native or ARM, against simulated drivers
// in a fresh simulator folder and plays a scenario to it.
#include "player.h"

#include <elf.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

namespace {

namespace fs = std::filesystem;

const char usage[] =
    "Usage: devsim [--preload LIB] [--sysroot DIR] [--qemu PATH] PROGRAM [SCENARIO]\n";

const char help[] =
    "Runs the board program PROGRAM (a native or a 32-bit ARM build; ARM runs\n"
    "under qemu) against simulated drivers in a fresh simulator folder, and plays\n"
    "the scenario read from SCENARIO, or from standard input when it is - or\n"
    "missing. Prints the program's output as it comes (its standard error on\n"
    "devsim's) and a line \"@SECONDS NODE: EVENT\" for each driver event.\n"
    "\n"
    "Options:\n"
    "  --preload LIB   the simulator library built for PROGRAM (default:\n"
    "                  ../sim/libdevsim.so beside PROGRAM's folder; for a native\n"
    "                  PROGRAM else the one installed with devsim)\n"
    "  --sysroot DIR   qemu's -L for an ARM program (default /usr/arm-linux-gnueabihf)\n"
    "  --qemu PATH     the ARM emulator (default /usr/bin/qemu-arm)\n"
    "  --help          this text\n"
    "\n"
    "Scenario: one command a line; a line starting with # is a remark. NODE is\n"
    "low_power or backcardrv; REQUEST a request name (IOCTL_ZEP_OUTOF_READ) or\n"
    "number; SIG a signal name (SIGIO) or number as the program sees it; waits\n"
    "give up after T seconds (default 15).\n"
    "  driver NAME...               make drivers present: low_power, backcardrv,\n"
    "                               vlm (a blank zone, its requests shown),\n"
    "                               ttyQV4 (a pseudo-terminal)\n"
    "  file NAME [TEXT]             write a steering file in the folder\n"
    "  env NAME=VALUE               set a variable for the program\n"
    "  limit sigpending N           the program's RLIMIT_SIGPENDING\n"
    "  start [ARG...]               start the program\n"
    "  send NODE WORD...            send status words, each raising the signal once\n"
    "  send-bytes NODE HEX...       send raw bytes\n"
    "  reads NODE wait|nowait|fail [ERRNO]   how reads behave from now on\n"
    "  answer NODE REQUEST RESULT [errno E] [word W]   answer requests so\n"
    "  fail NODE REQUEST [ERRNO]    fail requests (errno EIO by default)\n"
    "  hold NODE REQUEST [uninterruptible]   hold requests until released\n"
    "  release NODE REQUEST [RESULT [errno E] [word W]]   release the oldest held\n"
    "  timeout T                    the timeout of later waits\n"
    "  wait [T] line TEXT           a line the program printed after the last one\n"
    "                               waited for (\"TEXT\" in quotes keeps blanks)\n"
    "  wait [T] request NODE REQUEST   a request not waited for yet\n"
    "  wait [T] open|close|read NODE [COUNT]   COUNT opens, closes or reads in all\n"
    "                               (open also for ttyQV4)\n"
    "  wait [T] blocked             the program's main thread sleeps in read(2)\n"
    "  wait [T] exit [STATUS]       the program's end (with this status)\n"
    "  sleep T                      let T seconds pass\n"
    "  signal SIG                   send a signal to the program\n"
    "  expect running | caught SIG... | ignored SIG...\n"
    "                               (under qemu every signal that would end the\n"
    "                               program shows as caught: qemu catches it)\n"
    "  zone value INDEX VALUE       store a value in the zone file\n"
    "  zone binary INDEX [HEX...]   store a binary record (these bytes)\n"
    "  zone reserved [HEX...]       store the reserved area (these bytes)\n"
    "  zone dump info|reserved, zone dump value|binary INDEX\n"
    "                               show the zone file\n"
    "  port settings                show the port's settings\n"
    "  port received COUNT          show the bytes the port received (COUNT expected)\n"
    "  stop                         end the program (SIGKILL); devsim then exits 0\n"
    "\n"
    "Exit status: the program's own (128 + N when signal N ended it), 0 after\n"
    "stop, 125 when a step failed or timed out (devsim says which line), 126 when\n"
    "the program cannot be run, 2 for wrong usage.\n";

// The machine PROGRAM was built for, from its ELF header; 0 when it is no ELF file.
int elf_machine(const std::string &path) {
  unsigned char header[EI_NIDENT + 4] = {};
  std::ifstream in(path, std::ios::binary);
  if (!in.read(reinterpret_cast<char *>(header), sizeof header)) return 0;
  if (std::memcmp(header, ELFMAG, SELFMAG) != 0) return 0;
  // e_machine follows e_type, both 16-bit, in the file's byte order.
  bool little = header[EI_DATA] == ELFDATA2LSB;
  const unsigned char *m = header + EI_NIDENT + 2;
  return little ? m[0] | m[1] << 8 : m[1] | m[0] << 8;
}

int this_machine() {
  static const int machine = elf_machine("/proc/self/exe");
  return machine;
}

// The simulator library for PROGRAM: the one of PROGRAM's build folder, else
// for a native program the one beside devsim (in its build folder, or where
// devsim is installed). The first of these built for PROGRAM's machine.
std::string default_preload(const std::string &program, int machine) {
  const fs::path beside_program = fs::path(program).parent_path() / ".." / "sim" / "libdevsim.so";
  if (machine != this_machine() || elf_machine(beside_program) == machine)
    return beside_program.string();
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error).parent_path();
  for (const fs::path &candidate :
       {self / ".." / "sim" / "libdevsim.so", self / DEVSIM_INSTALLED_DIR / "libdevsim.so"}) {
    if (elf_machine(candidate) == machine) return candidate.lexically_normal().string();
  }
  return beside_program.string();
}

}  // namespace

int main(int argc, char **argv) {
  devsim::Target target;
  std::string scenario = "-";
  std::string program;
  std::string preload;
  int positional = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fputs(usage, stderr);
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--help" || a == "-h") {
      std::fputs(usage, stdout);
      std::fputs(help, stdout);
      return 0;
    } else if (a == "--preload") {
      preload = value();
    } else if (a == "--sysroot") {
      target.sysroot = value();
    } else if (a == "--qemu") {
      target.qemu = value();
    } else if (a.size() > 1 && a[0] == '-' && a != "-") {
      std::fprintf(stderr, "devsim: unknown option %s\n%s", a.c_str(), usage);
      return 2;
    } else if (positional == 0) {
      program = a;
      ++positional;
    } else if (positional == 1) {
      scenario = a;
      ++positional;
    } else {
      std::fputs(usage, stderr);
      return 2;
    }
  }
  if (program.empty()) {
    std::fputs(usage, stderr);
    return 2;
  }

  int machine = elf_machine(program);
  if (machine == EM_ARM) {
    target.mode = devsim::Mode::qemu;
  } else if (machine != 0 && machine == this_machine()) {
    target.mode = devsim::Mode::native;
  } else {
    std::fprintf(stderr, "devsim: %s is no program of this machine or of the ARM board\n",
                 program.c_str());
    return devsim::kCannotStart;
  }
  target.program = program;
  target.preload = !preload.empty() ? preload : default_preload(program, machine);
  if (elf_machine(target.preload) != machine) {
    std::fprintf(stderr, "devsim: no simulator library for %s at %s (see --preload)\n",
                 program.c_str(), target.preload.c_str());
    return devsim::kCannotStart;
  }

  std::ifstream file;
  if (scenario != "-") {
    file.open(scenario);
    if (!file) {
      std::fprintf(stderr, "devsim: cannot read %s\n", scenario.c_str());
      return 2;
    }
  }
  try {
    devsim::Player player(target);
    return player.play(scenario == "-" ? std::cin : file,
                       scenario == "-" ? "stdin" : fs::path(scenario).filename().string());
  } catch (const std::exception &e) {
    std::fprintf(stderr, "devsim: %s\n", e.what());
    return devsim::kCannotStart;
  }
}
