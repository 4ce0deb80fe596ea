// evtmon's two set-ups, and its start: which set-ups run at start is chosen by
// the build, through the file that defines evtmon_start.
#pragma once

void lowpower_init();
void backcar_init();

// start-lowpower.cpp: the low-power set-up alone (the program);
// start-backcar.cpp: the reverse-gear set-up after it (the test build).
void evtmon_start();
