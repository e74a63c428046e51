/*
 * Binds, releases and queries EGL contexts for callers that do their own reporting.
 */
#include "runtime/opengles/context_calls.h"

#include <EGL/egl.h>

namespace velmora {

int makeBindingCurrent(const EglContextBinding& binding) {
    if (binding.isCurrent()) return 0;
    if (eglMakeCurrent(binding.getDisplay(), binding.getDrawSurface(), binding.getReadSurface(),
                       binding.getContext()) == EGL_TRUE)
        return 0;
    return eglGetError();
}

void releaseIfCurrent(void* display, void* context) {
    // The first test matters on a thread with nothing bound, where the current context would equal
    // EGL_NO_CONTEXT.
    if (context != EGL_NO_CONTEXT && eglGetCurrentContext() == context)
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

int queryClientApi(void* display, void* context, int* api) {
    // A local receives the answer so that *api keeps its old value when the query fails.
    EGLint value = 0;
    if (eglQueryContext(display, context, EGL_CONTEXT_CLIENT_TYPE, &value) != EGL_TRUE)
        return eglGetError();
    *api = value;
    return 0;
}

bool isOpenGlEsApi(int api) { return api == EGL_OPENGL_ES_API; }

}  // namespace velmora
