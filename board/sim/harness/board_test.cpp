/*
 * Turns a mode and a program name into something the harness can start, native or ARM under qemu.
 * target() first asks mode_unavailable(), then looks the program up on disk and pairs it with that
 * mode's preload library. run() and BoardProgram both go through it, so a missing build throws
 * before anything starts.
 */
#include "board_test.h"

#include <unistd.h>
#include <filesystem>
#include <stdexcept>

namespace devsim {

namespace fs = std::filesystem;

namespace {

// Delivered programs are in bin/, test programs in testbin/.
constexpr const char *program_dirs[] = {"bin", "testbin"};

std::string build_dir(Mode mode) {
  return mode == Mode::native ? DEVSIM_NATIVE_DIR : DEVSIM_ARM_DIR;
}

std::string preload_lib(Mode mode) {
  return mode == Mode::native ? std::string(DEVSIM_NATIVE_LIB)
                              : build_dir(mode) + "/sim/libdevsim.so";
}

}  // namespace

std::string mode_unavailable(Mode mode) {
  // Native is never checked here; a missing native program shows up only when program_path()
  // throws.
  if (mode == Mode::native) return {};
  const std::string qemu = Target{}.qemu;
  if (::access(qemu.c_str(), X_OK) != 0) return qemu + " is missing (install qemu-user)";
  // The library stands for the whole ARM build, so one absent program still passes this check.
  if (!fs::exists(preload_lib(mode)))
    return "the ARM build is missing in " + build_dir(mode) +
           ": build the arm preset first (cmake --preset arm && cmake --build --preset arm)";
  return {};
}

std::string program_path(Mode mode, const std::string &name) {
  // bin/ is searched first, so it wins when both directories hold the name.
  for (const char *sub : program_dirs) {
    fs::path p = fs::path(build_dir(mode)) / sub / name;
    if (fs::exists(p)) return p.string();
  }
  throw std::runtime_error(std::string(mode_name(mode)) + " build of " + name +
                           " not found under " + build_dir(mode) +
                           (mode == Mode::qemu ? ": build the arm preset first" : ""));
}

Target target(Mode mode, const std::string &name) {
  if (std::string why = mode_unavailable(mode); !why.empty()) throw std::runtime_error(why);
  Target t;
  t.mode = mode;
  t.program = program_path(mode, name);
  t.preload = preload_lib(mode);
  return t;
}

Result run(Mode mode, const std::string &name, const Sim &sim, const std::vector<std::string> &args,
           const std::vector<std::string> &env, ms timeout) {
  BoardProgram p(mode, name, sim, args, env);
  return p.wait(timeout);
}

void BoardTest::SetUp() {
  // A fatal failure in SetUp keeps the test body from running, and reports a missing ARM setup as
  // failed, not skipped.
  if (std::string why = mode_unavailable(mode()); !why.empty()) GTEST_FAIL() << why;
}

}  // namespace devsim
