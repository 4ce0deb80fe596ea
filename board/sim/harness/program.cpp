/*
 * Starts a program for a simulated board and lets a test signal it and observe it. The target's
 * mode decides how: run directly, or as an argument of qemu with the guest's variables passed as
 * -E options. The constructor turns target, simulator folder and extra variables into a command
 * line and a host environment, which the Process base launches. Later calls use the child's pid to
 * read /proc or set limits, and translate signal numbers so that callers deal in the guest's.
 */
#include "program.h"
#include "sim.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <thread>

namespace devsim {

const char *mode_name(Mode mode) {
  return mode == Mode::native ? "native" : mode == Mode::qemu ? "qemu" : "kernel";
}

const char *mode_text(Mode mode) {
  return mode == Mode::native ? "native"
         : mode == Mode::qemu ? "ARM under qemu"
                              : "ARM on the kernel";
}

int host_signal(Mode mode, int guest) {
  // qemu keeps the two lowest host real-time signals for itself, so the
  // guest's real-time numbers are the host's less two.
  return mode == Mode::qemu && guest >= 32 ? guest + 2 : guest;
}

// The inverse for real-time signals: under qemu host 34 is guest 32. Lower numbers pass unchanged.
int guest_signal(Mode mode, int host) { return mode == Mode::qemu && host >= 34 ? host - 2 : host; }

namespace {

// The value of NAME in `env` (NAME=value each), or null.
const std::string *find_var(const std::vector<std::string> &env, std::string_view name) {
  // The '=' test keeps a longer name with the same beginning from matching, and the size test
  // keeps that index inside the string. The result points into `env`, so it lasts no longer than
  // that vector.
  for (const std::string &e : env)
    if (e.size() > name.size() && e.starts_with(name) && e[name.size()] == '=') return &e;
  return nullptr;
}

std::string joined(const std::vector<std::string> &parts) {
  std::string s;
  for (const std::string &p : parts) s += (s.empty() ? "" : ":") + p;
  return s;
}

std::vector<std::string> program_argv(const Target &t, const std::vector<std::string> &env,
                                      const std::vector<std::string> &args) {
  std::vector<std::string> argv;
  if (t.mode == Mode::qemu) argv = qemu_command(t, env);
  argv.push_back(t.program);
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

}  // namespace

std::vector<std::string> sysroot_library_dirs(const std::string &sysroot) {
  // The cross loader's search order after LD_LIBRARY_PATH and its cache.
  static const char *const dirs[] = {"/lib/arm-linux-gnueabihf", "/usr/lib/arm-linux-gnueabihf",
                                     "/lib/arm-linux-gnueabi",   "/usr/lib/arm-linux-gnueabi",
                                     "/lib",                     "/usr/lib"};
  std::vector<std::string> found;
  for (const char *dir : dirs) {
    // With an error code, a folder that is absent or unreadable is passed over instead of
    // throwing.
    std::error_code error;
    // Kept without the sysroot prefix: the guest sees these paths through qemu's -L.
    if (std::filesystem::is_directory(sysroot + dir, error)) found.push_back(dir);
  }
  return found;
}

std::vector<std::string> qemu_command(const Target &target,
                                      const std::vector<std::string> &guest_env) {
  std::vector<std::string> argv = {target.qemu, "-L", target.sysroot};
  const std::string own = joined(sysroot_library_dirs(target.sysroot));
  // Starts true when there is nothing to add, which switches off both places that would add it.
  bool joined_own = own.empty();
  for (std::string e : guest_env) {
    if (!joined_own && e.starts_with("LD_LIBRARY_PATH=")) {
      // sizeof counts the terminating null, so it equals the length of "LD_LIBRARY_PATH=". An
      // entry of just that size has an empty value and gets no colon, as an empty element would
      // mean the current folder.
      e += (e.size() == sizeof "LD_LIBRARY_PATH" ? "" : ":") + own;
      joined_own = true;
    }
    argv.insert(argv.end(), {"-E", e});
  }
  if (!joined_own) argv.insert(argv.end(), {"-E", "LD_LIBRARY_PATH=" + own});
  return argv;
}

// Merges the target's own settings with `extra`, the target's first: library path {/a, /b} with an
// extra LD_LIBRARY_PATH=/c gives /a:/b:/c. Throws when `extra` names the simulator's folder
// variable.
std::vector<std::string> program_env(const Target &t, const std::string &sim_dir,
                                     const std::vector<std::string> &extra) {
  if (find_var(extra, SIM_DIR_ENV) != nullptr)
    throw std::invalid_argument(SIM_DIR_ENV " is the simulator's own; it cannot be set");
  std::vector<std::string> env;
  // On the kernel nothing is preloaded and no folder plays the drivers.
  std::string preload = t.preload;
  if (const std::string *more = find_var(extra, "LD_PRELOAD"))
    preload += (preload.empty() ? "" : ":") + more->substr(sizeof "LD_PRELOAD");
  if (!preload.empty()) env.push_back("LD_PRELOAD=" + preload);
  if (!t.preload.empty()) env.push_back(std::string(SIM_DIR_ENV "=") + sim_dir);
  std::vector<std::string> libs = t.library_path;
  if (const std::string *more = find_var(extra, "LD_LIBRARY_PATH"))
    libs.push_back(more->substr(sizeof "LD_LIBRARY_PATH"));
  if (!libs.empty()) env.push_back("LD_LIBRARY_PATH=" + joined(libs));
  // These two are already merged above; copying them again would give the program duplicate
  // entries.
  for (const std::string &e : extra)
    if (!e.starts_with("LD_PRELOAD=") && !e.starts_with("LD_LIBRARY_PATH=")) env.push_back(e);
  return env;
}

namespace {

std::vector<std::string> host_env(const Target &t, const std::vector<std::string> &sim_env) {
  std::vector<std::string> drop = {"LD_PRELOAD", SIM_DIR_ENV, "ASAN_OPTIONS"};
  // The simulator's variables stay out of qemu's own environment, or the host's loader would try
  // to preload the guest's library into qemu itself.
  if (t.mode == Mode::qemu) return environment(drop, {});  // the guest's come with -E
  std::vector<std::string> env = environment(drop, sim_env);
  // Sanitized builds: the preload library comes before the sanitizer runtime.
  const char *asan = std::getenv("ASAN_OPTIONS");
  env.push_back(std::string("ASAN_OPTIONS=verify_asan_link_order=0") +
                (asan != nullptr && *asan != '\0' ? std::string(":") + asan : ""));
  return env;
}

}  // namespace

Program::Program(const Target &target, const Sim &sim, const std::vector<std::string> &args,
                 const std::vector<std::string> &env, long sigpending, bool merge_err)
    : Process(program_argv(target,
                           target.mode == Mode::qemu ? program_env(target, sim.dir(), env)
                                                     : std::vector<std::string>{},
                           args),
              host_env(target, program_env(target, sim.dir(), env)), merge_err, target.output,
              target.own_signal_count),
      mode_(target.mode) {
  // The base has already started the child, so the limit reaches a running process. A negative
  // value leaves the inherited limit alone.
  if (sigpending >= 0) limit_sigpending(sigpending);
}

void Program::limit_sigpending(long soft) {
  rlimit limit{};
  if (::prlimit(pid(), RLIMIT_SIGPENDING, nullptr, &limit) != 0)
    throw std::runtime_error(std::string("cannot read the pending-signal limit: ") +
                             std::strerror(errno));
  // Only the soft limit changes; the hard one goes back as read. A `soft` above it makes the
  // second call fail and this throw.
  limit.rlim_cur = static_cast<rlim_t>(soft);
  if (::prlimit(pid(), RLIMIT_SIGPENDING, &limit, nullptr) != 0)
    throw std::runtime_error(std::string("cannot limit pending signals: ") + std::strerror(errno));
}

bool Program::wait_blocked_in_read(ms timeout) {
  // The kernel shows the call a sleeping thread is in; under qemu the guest's
  // read is the host's.
  const std::string path = "/proc/" + std::to_string(pid()) + "/syscall";
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::ifstream f(path);
    if (!f) return false;
    long nr = -1;
    // For a thread that is not blocked the file holds a word, not a number. The failed extraction
    // then sets `nr` to 0, which is SYS_read on x86-64, so the stream's state must be tested too.
    if (f >> nr && nr == SYS_read) return true;
    // Tested after the look at the file, so even a zero timeout gets one look.
    if (!running() || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
}

bool Program::signal(int sig) { return kill_with(host_signal(mode_, sig)); }

std::set<int> Program::signal_set(const char *field) const {
  std::ifstream f("/proc/" + std::to_string(pid()) + "/status");
  const std::string key = std::string(field) + ":";
  std::set<int> out;
  for (std::string line; std::getline(f, line);) {
    if (!line.starts_with(key)) continue;
    // The mask is hexadecimal with bit n-1 for signal n: 4002 has bits 1 and 14 set, which gives
    // signals 2 and 15.
    unsigned long long mask = std::stoull(line.substr(key.size()), nullptr, 16);
    for (int host = 1; host <= 64; ++host)
      if ((mask >> (host - 1)) & 1) out.insert(guest_signal(mode_, host));
  }
  // Also empty when the status file cannot be opened, which callers cannot tell from a mask with
  // no bits set.
  return out;
}

std::set<int> Program::caught_signals() const { return signal_set("SigCgt"); }
std::set<int> Program::ignored_signals() const { return signal_set("SigIgn"); }

}  // namespace devsim
