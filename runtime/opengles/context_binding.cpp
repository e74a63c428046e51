/*
 * Takes a snapshot of the calling thread's EGL binding and puts it back later. isCurrent compares
 * the saved handles with a fresh snapshot, and restore calls eglMakeCurrent only when they differ.
 */
#include "runtime/opengles/context_binding.h"

#include <EGL/egl.h>

#include "common/velmora_log_internal.h"

namespace velmora {

EglContextBinding::EglContextBinding()
    : display(EGL_NO_DISPLAY),
      context(EGL_NO_CONTEXT),
      drawSurface(EGL_NO_SURFACE),
      readSurface(EGL_NO_SURFACE),
      thread(std::this_thread::get_id()) {}

EglContextBinding EglContextBinding::ofThisThread() {
    EglContextBinding binding;
    binding.context = eglGetCurrentContext();
    // Returning early keeps the constructor's empty handles, so two snapshots of an unbound thread
    // compare equal in isCurrent.
    if (binding.context == EGL_NO_CONTEXT) return binding;
    binding.display = eglGetCurrentDisplay();
    binding.drawSurface = eglGetCurrentSurface(EGL_DRAW);
    binding.readSurface = eglGetCurrentSurface(EGL_READ);
    return binding;
}

bool EglContextBinding::hasContext() const { return context != EGL_NO_CONTEXT; }

bool EglContextBinding::isCurrent() const {
    const EglContextBinding now = ofThisThread();
    return now.context == context && now.display == display && now.drawSurface == drawSurface &&
           now.readSurface == readSurface;
}

bool EglContextBinding::restore() const {
    if (isCurrent()) return true;
    // With no context saved, release the one current now, on its own display.
    const EGLDisplay target = hasContext() ? display : eglGetCurrentDisplay();
    // A saved empty binding passes no surfaces and no context here, which EGL takes as a release
    // of the thread's context.
    if (eglMakeCurrent(target, drawSurface, readSurface, context) == EGL_TRUE) return true;
    VELMORA_LOGE("restore the caller's EGL context fail error: %d", eglGetError());
    return false;
}

}  // namespace velmora
