#pragma once

namespace velmora_tools {

// Whether EGL's default display initialises under the current environment,
// tried in a child process: Mesa settles on one platform per process, so the
// tool's own process must not be the one that tries.
bool defaultDisplayWorks();

}  // namespace velmora_tools
