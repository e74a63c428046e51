#pragma once

#include "algorithm/velmora_status.h"
#include "common/velmora_export.h"

#ifdef __cplusplus
extern "C" {
#endif

// A guided-filter session: set up once, then filter frame after frame without
// paying for a new EGL context and new programs each time. Each frame gives
// the same bytes as guideFilterGpu with the same arguments.
//
// A session belongs to the thread that created it. Status codes
// (velmora_status.h): 0 success, GUIDE_FILTER_GPU_PIPELINE_FAILED (-11) the
// filter (or the set-up) failed, and the two session codes below.
//
// Any number of sessions may exist in a process, on any threads, each with an
// EGL context of its own, and guideFilterGpu may run while they do. Each call
// binds the session's context only for its own duration and then makes the
// calling thread's previous display, context and surfaces current again, on
// success and on failure. The library never terminates a display the host
// initialised.
//
// A session whose thread ended without destroying it can no longer process;
// destroying it from any thread frees everything.
#ifndef VELMORA_GPU_SESSION_TYPEDEF
#define VELMORA_GPU_SESSION_TYPEDEF
typedef struct GuideFilterGpuSession GuideFilterGpuSession;
#endif

// GUIDE_FILTER_GPU_SESSION_WRONG_THREAD (velmora_status.h): the call came from
// a thread other than the session's; nothing was done.
// GUIDE_FILTER_GPU_SESSION_BAD_HANDLE: the handle is null, already destroyed or
// was never created here.

// Creates the context on the calling thread and builds the programs; writes
// the handle to *session on success (0) and null otherwise (-11, or
// GUIDE_FILTER_GPU_SESSION_BAD_HANDLE when session is null).
VELMORA_API int guideFilterGpuSessionCreate(GuideFilterGpuSession** session);

// Filters one frame; the arguments and buffer layout are those of
// guideFilterGpu (heights before widths). After a failure the output keeps
// its previous contents.
VELMORA_API int guideFilterGpuSessionProcess(GuideFilterGpuSession* session,
                                             const unsigned char* input,
                                             const unsigned char* guide, unsigned char* output,
                                             int srcHeight, int srcWidth, int smallHeight,
                                             int smallWidth);

// Deletes every GL object and the context, then the handle (0). From another
// thread while the creating thread runs: GUIDE_FILTER_GPU_SESSION_WRONG_THREAD,
// nothing is freed and the session stays usable. Once the creating thread has
// ended, any thread may destroy it.
VELMORA_API int guideFilterGpuSessionDestroy(GuideFilterGpuSession* session);

#ifdef __cplusplus
}
#endif
