#pragma once

// The EGL calls a session makes on its own context and on the host's, kept
// with the rest of the library's EGL work. None writes a record: the caller
// reports in its own words with the EGL error handed back. Internal to the
// library.

#include "runtime/opengles/context_binding.h"

namespace velmora {

// Makes `binding` current on the calling thread unless it is already: 0, or
// the EGL error of the failed eglMakeCurrent.
int makeBindingCurrent(const EglContextBinding& binding);

// Releases `context` of `display` from the calling thread when it is the
// thread's current context; anything else stays bound.
void releaseIfCurrent(void* display, void* context);

// The client API of `context` on `display` (EGL_OPENGL_ES_API, ...): 0 with
// *api written, or the EGL error when `context` is not a context of `display`.
int queryClientApi(void* display, void* context, int* api);

// True when `api` (of queryClientApi) is OpenGL ES.
bool isOpenGlEsApi(int api);

}  // namespace velmora
