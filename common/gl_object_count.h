#pragma once

// How many GL objects the library holds, for hosts and soaks that watch for
// leaks from outside.

#include "common/velmora_export.h"

namespace velmora {

// GL objects (textures, buffers, framebuffers, vertex arrays, programs,
// samplers) that the library's owners hold now, in every context of the
// process: the open sessions' kept objects, and a call's own while it runs.
// 0 when no session is open and no call is running. Names handed to the host
// (the filter classes' resource operations) are the host's and not counted.
VELMORA_API long liveGlObjects();

}  // namespace velmora
