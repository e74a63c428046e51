#pragma once

// The library's GPU state (its displays, contexts and every GL object in them)
// belongs to the process that set it up. A child forked from that process
// inherits the driver's memory but not its worker threads, so anything it
// does with that state waits for them forever or crashes. The library counts
// the displays it holds; in a child of a process that held one at the fork it
// refuses at once, touching no EGL or GL and taking no lock that a thread of
// the parent may have held at the fork.

namespace velmora {

// One more, or one fewer, display the library holds (acquired and not yet
// released) in this process.
void noteDisplayHeld();
void noteDisplayLetGo();

// True in a process forked from one that held a display of the library's at
// the fork (an open session, a runtime object alive, a call running).
bool isForkOfGpuState();

// Records the refusal of `entry` in such a child (error record and text).
void reportForkOfGpuState(const char* entry);

}  // namespace velmora
