// evtmon's start in its test build: the reverse-gear set-up after the
// low-power one, sharing the sleep loop.
#include "evtmon.h"

void evtmon_start() {
  lowpower_init();
  backcar_init();
}
