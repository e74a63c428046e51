#pragma once

namespace velmora_tools {

// Whether EGL's default display initialises under the current environment.
// Mesa settles on one platform per process at the first EGL call, so this
// decides the platform for the rest of the process.
bool defaultDisplayInitialises();

// The same question, asked in a child process, so this one can still choose
// its platform (EGL_PLATFORM) afterwards. Costs a fork and the driver's load.
bool defaultDisplayInitialisesInChild();

}  // namespace velmora_tools
