// The packinspect command line: parses the arguments and runs one command.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace inspect {

constexpr int kExitOk = 0;
// The package is damaged, or something asked for could not be done.
constexpr int kExitBad = 1;
constexpr int kExitUsage = 2;

// `args` leaves out the program name.
int RunInspect(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace inspect
