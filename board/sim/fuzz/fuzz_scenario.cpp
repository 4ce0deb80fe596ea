// libFuzzer target: devsim's scenario reader on any bytes. A scenario either
// parses or is refused with a ScenarioError; nothing else may come out.
#include "player.h"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  devsim::Target target;
  devsim::Player player(target);
  std::istringstream in(std::string(reinterpret_cast<const char *>(data), size));
  try {
    // Includes are looked for in a folder that does not exist.
    player.load(in, "fuzz.scn", "/nonexistent-devsim-fuzz");
  } catch (const devsim::ScenarioError &) {
  }
  return 0;
}
