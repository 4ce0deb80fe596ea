// The fsync calls programs make on a node, as the kernel's trace of the
// fsync system call shows them, timed on the programs' CLOCK_MONOTONIC (the
// trace's "mono" clock). The kernel bed's drivers time the display's
// pictures with it (fsync-trace.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace devsim {

class FsyncTrace {
 public:
  // A trace instance of its own under tracefs; fd() is -1 when the kernel
  // has no tracefs or no trace of the system call.
  FsyncTrace();
  ~FsyncTrace();
  FsyncTrace(const FsyncTrace &) = delete;
  FsyncTrace &operator=(const FsyncTrace &) = delete;

  // Readable when calls were traced.
  int fd() const { return fd_; }
  // What the trace holds now, without waiting: the times (nanoseconds) of
  // the calls made on descriptors of `node` (such as "/dev/fb0").
  std::vector<int64_t> take(const std::string &node);

 private:
  std::string dir_;
  int fd_ = -1;
  std::string partial_;
};

// One line of the trace: the caller's pid, the descriptor and the time in
// nanoseconds; false for a line of another kind.
bool fsync_trace_line(const std::string &line, long &pid, unsigned &fd, int64_t &ns);

}  // namespace devsim
