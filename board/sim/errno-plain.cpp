// Natively a request's failure is the kernel's own.
#include "core.h"

extern "C" int sim_mend_ioctl(int, int rc) { return rc; }
