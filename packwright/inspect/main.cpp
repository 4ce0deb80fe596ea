#include <iostream>
#include <ostream>
#include <string>
#include <vector>

#include "CommandSupport.h"
#include "Commands.h"
#include "StandardOutput.h"

int main(int argc, char** argv) {
  IgnoreBrokenPipe();
  const std::vector<std::string> args(argv + 1, argv + argc);
  StandardOutputBuffer buffer;
  std::ostream out(&buffer);
  int status = inspect::RunInspect(args, out, std::cerr);
  out.flush();
  // What was asked for includes its report: output that cannot be written fails the run.
  if (buffer.Failed()) {
    inspect::Complain(std::cerr) << "cannot write to standard output: " << buffer.Error() << "\n";
    if (status == inspect::kExitOk) status = inspect::kExitBad;
  }
  return status;
}
