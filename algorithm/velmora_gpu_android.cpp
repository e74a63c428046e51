/*
 * Turns an Android hardware buffer into an EGL image in two steps: the buffer gives an EGL client
 * buffer, and that gives the image. Creating the image comes last, so no failure path has an image
 * to destroy.
 */
#include "algorithm/velmora_gpu_android.h"

#ifdef __ANDROID__

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include "algorithm/velmora_gpu_image.h"
#include "common/last_error.h"

namespace {

const char* const kEntry = "guideFilterGpuImageFromHardwareBuffer";

}  // namespace

extern "C" void* guideFilterGpuImageFromHardwareBuffer(void* eglDisplay, AHardwareBuffer* buffer) {
    velmora::clearLastError();
    // Checked before any EGL call; when both are null, the text names eglDisplay.
    if (eglDisplay == nullptr || buffer == nullptr) {
        VELMORA_FAIL("%s: %s is null", kEntry, eglDisplay == nullptr ? "eglDisplay" : "buffer");
        return nullptr;
    }
    // Looked up: API 24 loaders export neither entry point.
    const auto clientBufferOf = reinterpret_cast<PFNEGLGETNATIVECLIENTBUFFERANDROIDPROC>(
        eglGetProcAddress("eglGetNativeClientBufferANDROID"));
    const auto createImage =
        reinterpret_cast<PFNEGLCREATEIMAGEKHRPROC>(eglGetProcAddress("eglCreateImageKHR"));
    if (clientBufferOf == nullptr || createImage == nullptr) {
        VELMORA_FAIL("%s: EGL lacks eglGetNativeClientBufferANDROID or eglCreateImageKHR", kEntry);
        return nullptr;
    }
    const EGLClientBuffer clientBuffer = clientBufferOf(buffer);
    if (clientBuffer == nullptr) {
        // eglGetError resets the thread's error code as it returns it, so it is read once, right
        // after the failed call, and kept for the text.
        const EGLint error = eglGetError();
        VELMORA_FAIL("%s: no client buffer for the hardware buffer (EGL error 0x%x)", kEntry, error);
        return nullptr;
    }
    // The pixels are the buffer's: an image that kept none would read as undefined.
    const EGLint attributes[] = {EGL_IMAGE_PRESERVED_KHR, EGL_TRUE, EGL_NONE};
    // The native buffer target takes EGL_NO_CONTEXT: the image belongs to the display, not to one
    // context, so none need be current here.
    EGLImageKHR image = createImage(eglDisplay, EGL_NO_CONTEXT, EGL_NATIVE_BUFFER_ANDROID,
                                    clientBuffer, attributes);
    if (image == EGL_NO_IMAGE_KHR) {
        const EGLint error = eglGetError();
        VELMORA_FAIL("%s: eglCreateImageKHR refused the hardware buffer (EGL error 0x%x)", kEntry,
                     error);
        return nullptr;
    }
    return image;
}

#endif  // __ANDROID__
