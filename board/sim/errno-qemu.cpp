// Under qemu-user, which runs the ARM build of the simulator, a request that
// qemu does not know fails with ENOSYS before any kernel sees it. For a
// descriptor that is not the simulator's the kernel would have answered
// EBADF when it is not open, else ENOTTY, as for any request its file does
// not serve.
#include "core.h"

#include <fcntl.h>
#include <cerrno>

extern "C" int sim_mend_ioctl(int fd, int rc) {
  if (rc == -1 && errno == ENOSYS) errno = fcntl(fd, F_GETFD) < 0 ? EBADF : ENOTTY;
  return rc;
}
