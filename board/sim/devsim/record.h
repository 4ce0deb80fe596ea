// devsim --record: runs a board program against the real drivers with the
// recorder preloaded and writes a scenario that plays their answers back.
#pragma once

#include "program.h"

#include <string>
#include <vector>

namespace devsim {

// Runs `target`'s program with `args` and the recorder library `recorder`
// preloaded, passing its output on as it comes, and writes the scenario to
// `scenario`. Returns the program's status (128 + N after signal N), or
// kStepFailed when the scenario cannot be written.
int record_run(const Target &target, const std::string &recorder,
               const std::vector<std::string> &args, const std::string &scenario);

// The recorder beside the simulator library `preload`.
std::string recorder_beside(const std::string &preload);

}  // namespace devsim
