// Standard output through the descriptor.
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "StandardOutput.h"
#include "StandardOutputOnce.h"
#include "SystemError.h"

int64_t WriteStandardOutputOnce(const char* data, size_t size, std::string* error) {
  for (;;) {
    const ssize_t done = write(STDOUT_FILENO, data, size);
    if (done > 0) return done;
    // A signal came before any byte was written, so the same call is repeated.
    if (done < 0 && errno == EINTR) continue;
    *error = SystemErrorText(done < 0 ? errno : EIO);
    // A result of 0 sets no errno, hence EIO for it.
    return -1;
  }
}

void IgnoreBrokenPipe() { signal(SIGPIPE, SIG_IGN); }
