// evtmon's start: the low-power set-up alone.
#include "evtmon.h"

void evtmon_start() { lowpower_init(); }
