#pragma once

// Waiting for the GPU to finish what the current context issued, beside the
// fence owner of opengles_sync.h: a fence and a bounded blocking wait on it.
// Internal to the library.

namespace velmora {

// Blocks until the GPU has executed every command issued so far in the
// current context: 0, or GUIDE_FILTER_GPU_SYNC_FAILED with a record naming
// `what` (the step waited for) when a GL error is pending, the fence cannot
// be made, or the wait fails or outlasts its bound.
int waitForGpuCommands(const char* what);

}  // namespace velmora
