// GoogleTest glue over the harness: the board programs of this build and of
// the arm preset's build, and tests that run each case both ways.
#pragma once

#include "program.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace devsim {

inline void PrintTo(Mode mode, std::ostream *os) { *os << mode_name(mode); }

// Where the build keeps a board program for `mode`. Throws when it is missing.
std::string program_path(Mode mode, const std::string &name);
// Why `mode` cannot run here, or empty when it can.
std::string mode_unavailable(Mode mode);
// How to start the build's program `name` in `mode`.
Target target(Mode mode, const std::string &name);

// The build's program `name`, started in `mode` against `sim`.
class BoardProgram : public Program {
 public:
  BoardProgram(Mode mode, const std::string &name, const Sim &sim,
               const std::vector<std::string> &args = {}, const std::vector<std::string> &env = {},
               long sigpending = -1, bool merge_err = false)
      : Program(target(mode, name), sim, args, env, sigpending, merge_err) {}
};

// Runs the build's program `name` to its end.
Result run(Mode mode, const std::string &name, const Sim &sim,
           const std::vector<std::string> &args = {}, const std::vector<std::string> &env = {},
           ms timeout = kEventTimeout);

// Every board end-to-end test runs natively and as the ARM build under qemu.
class BoardTest : public ::testing::TestWithParam<Mode> {
 protected:
  void SetUp() override;
  Mode mode() const { return GetParam(); }
};

struct ModeName {
  std::string operator()(const ::testing::TestParamInfo<Mode> &info) const {
    return mode_name(info.param);
  }
};

}  // namespace devsim

#define DEVSIM_BOTH_WAYS(suite)                                                             \
  INSTANTIATE_TEST_SUITE_P(Board, suite,                                                    \
                           ::testing::Values(::devsim::Mode::native, ::devsim::Mode::qemu), \
                           ::devsim::ModeName())
