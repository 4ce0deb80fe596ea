// Checks shared by the monitors' end-to-end tests.
#pragma once

#include "board_test.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

// Every line of `out` is whole and one the program may print.
inline void expect_whole_lines(const std::string &out, const std::set<std::string> &allowed) {
  EXPECT_TRUE(out.empty() || out.back() == '\n') << "unfinished last line in:\n" << out;
  for (const std::string &line : devsim::lines(out))
    EXPECT_TRUE(allowed.count(line) == 1) << "unexpected or broken line: \"" << line << "\" in:\n"
                                          << out;
}

inline std::string joined(const std::vector<std::string> &lines) {
  std::string s;
  for (const std::string &l : lines) s += l + "\n";
  return s;
}

inline std::string status_line(const std::string &name, int32_t value) {
  return name + ": " + std::to_string(value);
}
