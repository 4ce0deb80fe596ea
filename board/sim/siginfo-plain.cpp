// Natively the kernel fills in what a notification signal carries.
#include "core.h"

extern "C" void sim_notify_signal(int, int) {}

extern "C" void sim_mend_siginfo(siginfo_t *) {}
