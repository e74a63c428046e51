#pragma once

#include "algorithm/velmora_gpu_session.h"
#include "common/velmora_export.h"

namespace velmora {

// For bindings whose objects are collected on any thread: forgets the handle
// and frees the session the way CGuideFilterSession's destructor does, here
// when a destroy from this thread would, else (another thread while the
// creating one runs) by the creating thread as it ends. A language runtime
// may report a thread ended (Python's join()) before that thread's exit hooks
// have made its sessions orphans; a session dropped then is freed a moment
// later, not kept. 0, or GUIDE_FILTER_GPU_SESSION_BAD_HANDLE for a null,
// destroyed or unknown handle.
VELMORA_API int dropSession(GuideFilterGpuSession* session);

}  // namespace velmora
