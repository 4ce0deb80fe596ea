// The program side of the simulator: a board program started against a
// simulator folder, natively (LD_PRELOAD) or as the ARM build under qemu.
#pragma once

#include "drivers.h"
#include "process.h"

#include <set>
#include <string>
#include <vector>

namespace devsim {

// native: this machine's build, the simulator preloaded; qemu: the ARM build
// under qemu-arm; kernel: the ARM build on the board's kernel, against its
// driver module (nothing preloaded).
enum class Mode { native, qemu, kernel };
const char *mode_name(Mode mode);
// As devsim's start event says it: "native", "ARM under qemu", ...
const char *mode_text(Mode mode);

// Where a board program comes from and how it is started.
struct Target {
  Mode mode = Mode::native;
  std::string program;  // the program file
  std::string preload;  // the simulator library built for it (none on the kernel)
  std::string sysroot = "/usr/arm-linux-gnueabihf";  // qemu's -L, for ARM programs
  std::string qemu = "/usr/bin/qemu-arm";
  // Folders where its loader looks for libraries first (LD_LIBRARY_PATH).
  std::vector<std::string> library_path;
  Output output = Output::pipes;
  // Its pending signals counted apart from those of the user's other
  // processes (a user namespace of its own, where the machine allows), so
  // that a pending-signal limit leaves it the same room whatever they hold.
  bool own_signal_count = false;
};

// The program's environment on top of the simulator's: LD_PRELOAD given here
// comes after the simulator library, LD_LIBRARY_PATH after the target's
// folders. Throws std::invalid_argument for the simulator folder's variable.
std::vector<std::string> program_env(const Target &target, const std::string &sim_dir,
                                     const std::vector<std::string> &extra);

// The loader's own library folders, as the guest names them, that exist
// under `sysroot`.
std::vector<std::string> sysroot_library_dirs(const std::string &sysroot);

// What starts an ARM program under qemu, up to the program: the emulator, the
// sysroot and the guest's environment (`guest_env`, NAME=value each). qemu
// takes a path the sysroot lacks from this machine's root, where an armhf C
// library of another build may be installed; so the guest's LD_LIBRARY_PATH
// goes on with the sysroot's library folders, and the C library always comes
// from beside the sysroot's loader.
std::vector<std::string> qemu_command(const Target &target,
                                      const std::vector<std::string> &guest_env);

// A board program running against a simulator folder, natively with the
// simulator preloaded or as the ARM build under qemu.
class Program : public Process {
 public:
  // `sigpending`, when not negative, becomes the program's soft
  // RLIMIT_SIGPENDING;
  // `merge_err` sends its standard error to the pipe of its standard output.
  Program(const Target &target, const Sim &sim, const std::vector<std::string> &args = {},
          const std::vector<std::string> &env = {}, long sigpending = -1, bool merge_err = false);

  Mode mode() const { return mode_; }
  // Waits until its main thread sleeps in read(2), as in a driver's wait.
  bool wait_blocked_in_read(ms timeout = kEventTimeout);
  // Sends a signal numbered as the program sees it; false (errno set) when it
  // could not be sent.
  bool signal(int sig);
  // Sets the soft RLIMIT_SIGPENDING of the program; the hard limit stays.
  void limit_sigpending(long soft);
  // The signals it catches, and those it ignores, numbered as it sees them.
  std::set<int> caught_signals() const;
  std::set<int> ignored_signals() const;

 private:
  std::set<int> signal_set(const char *field) const;

  Mode mode_;
};

// How a program numbers a signal that this machine numbers `host` in `mode`.
int guest_signal(Mode mode, int host);
int host_signal(Mode mode, int guest);

}  // namespace devsim
