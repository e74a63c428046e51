#ifndef VELMORA_STATUS_H
#define VELMORA_STATUS_H

/* Status codes of the library, for C and C++ callers alike. 0 is success;
 * every failure is negative and comes with an error record. */

#define GUIDE_FILTER_GPU_OK 0
/* A stride smaller than the width (RGB to RGBA), a program that did not
 * build (program creator), or a pending EGL error. */
#define GUIDE_FILTER_GPU_FAILED (-1)

/* EGL layer, in the order of the context set-up. A child forked from a
 * process holding the library's GPU state gets INITIALIZE for a new context;
 * an address-space limit (RLIMIT_AS) below what the driver needs, CONTEXT. */
#define GUIDE_FILTER_GPU_EGL_NO_DISPLAY (-4)
#define GUIDE_FILTER_GPU_EGL_INITIALIZE (-5)
#define GUIDE_FILTER_GPU_EGL_CONTEXT (-6)
#define GUIDE_FILTER_GPU_EGL_PBUFFER_SURFACE (-7)
#define GUIDE_FILTER_GPU_EGL_NO_SURFACELESS (-8)
#define GUIDE_FILTER_GPU_EGL_CONFIG (-9)
#define GUIDE_FILTER_GPU_EGL_MAKE_CURRENT (-10)

/* The filter pipeline failed; the output buffer keeps its contents. */
#define GUIDE_FILTER_GPU_PIPELINE_FAILED (-11)
/* A fence wait failed. */
#define GUIDE_FILTER_GPU_SYNC_FAILED (-12)
/* An area-downscale table would need more entries than allowed. */
#define GUIDE_FILTER_GPU_TABLE_TOO_LONG (-13)

/* Session calls: made off the thread that created the session, or with a
 * handle that is null, already destroyed or was never created here (or was
 * created in the process this one was forked from: nothing of it is usable
 * in a forked child, and its destroy frees nothing). */
#define GUIDE_FILTER_GPU_SESSION_WRONG_THREAD (-14)
#define GUIDE_FILTER_GPU_SESSION_BAD_HANDLE (-15)

/* An argument refused before any work (null buffer, bad size or stride). */
#define GUIDE_FILTER_GPU_INVALID_ARGUMENT (-16)

#ifdef __cplusplus
namespace velmora {
/* The same codes under the names the library's C++ code uses. */
constexpr int kPipelineFailed = GUIDE_FILTER_GPU_PIPELINE_FAILED;
constexpr int kInvalidArgument = GUIDE_FILTER_GPU_INVALID_ARGUMENT;
/* Status of a session call made on a thread other than the one that opened it. */
constexpr int kGuideFilterSessionWrongThread = GUIDE_FILTER_GPU_SESSION_WRONG_THREAD;
}  /* namespace velmora */
#endif

#endif /* VELMORA_STATUS_H */
