#pragma once

// The context around a session: opening it on the calling thread (its own
// display, or the host's shared with the host's context), binding it for one
// call and giving the caller its binding back, and freeing it with its GL
// objects. Internal to the library.

#include "algorithm/guide_filter/session/session_state.h"
#include "runtime/opengles/context_binding.h"

namespace velmora {
namespace session {

// Opens everything on the calling thread, on the default display or, given
// one, on the host's display sharing with `shareContext`; false leaves what
// it made for freeSession.
bool openOnThisThread(SessionState& s, void* hostDisplay, void* shareContext);
// The host's display and context of a shared session: both given, the display
// initialised (the library never initialises the host's display), the context
// one of its OpenGL ES contexts. 0 or kInvalidArgument (recorded).
int checkShareContext(void* display, void* context);
// 0 when the session's context is current on this thread; kPipelineFailed,
// recorded, when it cannot be (its display terminated, or EGL refuses).
int bindOwnContext(const SessionState& s);
// Gives the thread back the binding its caller had. When that fails (recorded
// by restore), the session's context is still released: it is never left
// current between calls.
void handBack(const SessionState& s, const EglContextBinding& caller);
// Deletes the GL objects (in the session's context, bound on this thread),
// then the context, and leaves `caller` current again.
void freeSession(SessionState& s, const EglContextBinding& caller);

}  // namespace session
}  // namespace velmora
