// What a sleeping thread of a program waits on, from /proc: the call it
// sleeps in and the nodes of the descriptors that call watches.
#pragma once

#include <string>

namespace devsim {

// True when a thread of process `pid` sleeps in read(2), poll, select,
// epoll_wait on a descriptor of `node` (a driver's node name: low_power,
// ...), or in sigwaitinfo while `node` is open. A descriptor is the node's
// when it is the device /dev/NODE, or the simulator's entry `sim_dir`/NODE:
// the file it names (the port's terminal) or a socket whose peer is bound
// there.
bool waits_on(int pid, const std::string &node, const std::string &sim_dir);

}  // namespace devsim
