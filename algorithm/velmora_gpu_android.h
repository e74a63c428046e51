#ifndef VELMORA_GPU_ANDROID_H
#define VELMORA_GPU_ANDROID_H

/* Android only: a hardware buffer (a camera AImage's, a renderer's) as an EGL
 * image that guideFilterGpuSessionProcessTextures takes, so that camera frames
 * reach the filter without a copy. Plain C (C99) and C++. */

#ifdef __ANDROID__

#include <android/hardware_buffer.h>

#include "common/velmora_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Wraps `buffer` in an EGL image of `eglDisplay` (an EGLDisplay, initialised;
 * the session's: the default display for guideFilterGpuSessionCreate, the
 * host's for guideFilterGpuSessionCreateShared), through
 * eglGetNativeClientBufferANDROID and EGL_NATIVE_BUFFER_ANDROID (API 26).
 * An input or guide buffer holds 8-bit RGBA or RGB pixels and has
 * AHARDWAREBUFFER_USAGE_GPU_SAMPLED_IMAGE; an output holds RGBA8 and has
 * AHARDWAREBUFFER_USAGE_GPU_COLOR_OUTPUT. Returns the EGLImageKHR, or NULL
 * with the reason in guideFilterGpuLastError. The caller owns the image: it
 * calls guideFilterGpuSessionForgetImage, then eglDestroyImageKHR. */
VELMORA_API void* guideFilterGpuImageFromHardwareBuffer(void* eglDisplay, AHardwareBuffer* buffer);

#ifdef __cplusplus
}
#endif

#endif /* __ANDROID__ */

#endif /* VELMORA_GPU_ANDROID_H */
