// The program devsim runs: found as a shell finds it, checked to be a program
// of a kind devsim runs, and the simulator library and emulator for it.
#pragma once

#include "program.h"

#include <string>

namespace devsim {

// Fills target's program, mode and preload (`preload` when given, else the
// library that matches the program's ELF header). False with `why` when the
// program cannot be run.
bool resolve_program(const std::string &name, Target &target, const std::string &preload,
                     std::string &why);

// The lib/ folder beside the program's bin/ folder, when there is one.
void default_library_path(Target &target);

}  // namespace devsim
