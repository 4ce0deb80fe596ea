// Standard output through the C runtime, so that it keeps its text mode.
#include <io.h>

#include <cerrno>
#include <cstring>

#include "Loops.h"
#include "StandardOutput.h"
#include "StandardOutputOnce.h"

int64_t WriteStandardOutputOnce(const char* data, size_t size, std::string* error) {
  const unsigned piece =
      static_cast<unsigned>(size < loops::kLargestPiece ? size : loops::kLargestPiece);
  const int done = _write(1, data, piece);
  if (done > 0) return done;
  // The runtime's own error, not the system's.
  *error = std::strerror(done < 0 ? errno : EIO);
  return -1;
}

// Windows has no signal for a reader that went away; the write fails by itself.
void IgnoreBrokenPipe() {}
