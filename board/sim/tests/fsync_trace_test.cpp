// The lines of the kernel's fsync trace as the bed's drivers read them: the
// caller's pid (after the last dash of "comm-pid"), the descriptor (hex) and
// the time in nanoseconds, whatever the fraction's digits; other lines none.
#include "fsync-trace.h"

#include <gtest/gtest.h>

namespace {

TEST(FsyncTrace, ReadsTheCallerTheDescriptorAndTheTime) {
  struct Case {
    const char *line;
    bool ok;
    long pid;
    unsigned fd;
    int64_t ns;
  };
  const Case cases[] = {
      {"         rearview-130     [000] .....     1.965185: sys_fsync(fd: 3)", true, 130, 3,
       1965185000},
      {"    devsim-guest-127     [001] d..1.   812.000001: sys_fsync(fd: 0x001a)", true, 127, 26,
       812000001000},
      {"  a-b-9 [000] ..... 3.123456789: sys_fsync(fd: 10)", true, 9, 16, 3123456789},
      {"         rearview-130     [000] .....     1.965185: sys_fdatasync(fd: 3)", false, 0, 0, 0},
      {"# tracer: nop", false, 0, 0, 0},
      {"         rearview-x     [000] .....     1.5: sys_fsync(fd: 3)", false, 0, 0, 0},
      {"         rearview-130     [000] .....     15: sys_fsync(fd: 3)", false, 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    long pid = 0;
    unsigned fd = 0;
    int64_t ns = 0;
    ASSERT_EQ(devsim::fsync_trace_line(c.line, pid, fd, ns), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(pid, c.pid);
    EXPECT_EQ(fd, c.fd);
    EXPECT_EQ(ns, c.ns);
  }
}

}  // namespace
