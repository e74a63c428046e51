/*
 * Manages the life of a session's EGL context and of the GL objects made in it. openOnThisThread
 * creates the runtime and records its binding in `own`, which bindOwnContext later makes current
 * and handBack releases if the caller's binding cannot be restored. A failed open returns at once
 * with the state half filled, so freeSession copes with a missing runtime or missing programs.
 * checkShareContext touches no session state and only validates the host's handles.
 */
#include "algorithm/guide_filter/session/session_context.h"

#include <memory>

#include <EGL/egl.h>
#include <GLES3/gl31.h>

#include "algorithm/velmora_status.h"
#include "common/last_error.h"
#include "runtime/opengles/context_calls.h"
#include "runtime/opengles/display_owner.h"
#include "runtime/opengles/fork_check.h"

namespace velmora {
namespace session {
namespace {

using namespace guide_pipeline;

// Deletes the GL objects in the session's context, or, when that context is
// not reachable, forgets them: deleting them in another context would hit that
// context's objects.
void dropGlObjects(SessionState& s, bool contextUsable) {
    if (!contextUsable) {
        s.pipelines.abandon();
        s.texturePipelines.abandon();
        if (s.programs != nullptr) s.programs->abandon();
        s.hostSampler.release();
        s.images.abandon();
        s.externalCopy.abandon();
    }
    // Runs in both cases. After the abandons above the owners hold no names, so these lines issue
    // no deletions for them; with the context current they delete the objects.
    s.externalCopy = ExternalFrameCopy();
    s.images = EglImageTextures();
    s.hostSampler.reset();
    s.texturePipelines.clear();
    s.pipelines.clear();
    s.programs.reset();
    // GL keeps a deleted program alive while it is in use, so unbinding it lets the deletion
    // complete.
    if (contextUsable) {
        glUseProgram(0);
        glBindVertexArray(0);
    }
}

}  // namespace

int bindOwnContext(const SessionState& s) {
    const EglContextBinding& own = s.own;
    if (!isDisplayInitialised(own.getDisplay())) {
        VELMORA_FAIL("guide filter session lost its EGL display (terminated by the host); "
                     "close it and open a new one");
        return kPipelineFailed;
    }
    const int error = makeBindingCurrent(own);
    if (error == 0) return 0;
    VELMORA_FAIL("guide filter session cannot make its context current, egl error: %d", error);
    return kPipelineFailed;
}

void handBack(const SessionState& s, const EglContextBinding& caller) {
    // A successful restore already replaces the session's context, so the release below is only
    // for a failed one.
    if (caller.restore()) return;
    releaseIfCurrent(s.own.getDisplay(), s.own.getContext());
}

void freeSession(SessionState& s, const EglContextBinding& caller) {
    // The order of the tests matters: an open that failed at the runtime never filled `own`, and
    // the short circuit keeps bindOwnContext from using it.
    const bool reachable =
        s.runtime != nullptr && s.runtime->isRuntimeAvaliable() && bindOwnContext(s) == 0;
    // Must come before the runtime is reset, while the context that holds these objects still
    // exists.
    dropGlObjects(s, reachable);
    handBack(s, caller);
    if (s.runtime == nullptr) return;
    // What release() gives back is this thread's binding as it is now.
    s.runtime->saveCallerBinding();
    s.runtime.reset();
}

bool openOnThisThread(SessionState& s, void* hostDisplay, void* shareContext) {
    s.sharesHostObjects = hostDisplay != nullptr;
    s.runtime.reset(hostDisplay != nullptr
                        ? new OpenGLESRuntime(hostDisplay, shareContext)
                        : new OpenGLESRuntime(nullptr, EGPU_PRECISION_HIGH, true, false));
    if (!s.runtime->isRuntimeAvaliable()) return false;
    // Reads the binding the new runtime left current, so nothing may change the thread's context
    // before this line.
    s.own = EglContextBinding::ofThisThread();
    s.capabilities = readContextCapabilities();
    // The probes and quirks complete the capabilities first, because the target formats, and then
    // the programs built for those formats, are derived from them.
    probeRenderTargets(&s.capabilities);
    if (!probeHalfFloatRounding(&s.capabilities)) return false;
    settleQuirks(&s.capabilities, s.runtime->isArmPlatform());
    writeQuirkRecord(s.capabilities.quirks, "guide filter session open");
    s.formats = keptTargetFormatsOf(s.capabilities);
    s.images = EglImageTextures(s.capabilities.eglImage);
    if (!canFilterOn(s.formats, "guide filter session open")) return false;
    s.programs = std::make_unique<KeptPrograms>(s.builders, s.capabilities.maxUniformBlockSize);
    if (!s.programs->buildQuadPrograms(passTableFor(ResourcePolicy::kKept, s.formats)))
        return false;
    // Copied by value, so that the callback run at thread exit does not reach into the session
    // state.
    const EGLDisplay display = s.own.getDisplay();
    const EGLContext context = s.own.getContext();
    // At the owner thread's exit; in a forked child the context is the parent's.
    Ownership::claim(s.ownership, [display, context] {
        if (!isForkOfGpuState()) releaseIfCurrent(display, context);
    });
    return true;
}

int checkShareContext(void* display, void* context) {
    static const char* const kEntry = "guideFilterGpuSessionCreateShared";
    if (display == EGL_NO_DISPLAY || context == EGL_NO_CONTEXT) {
        // With both handles null, the message names eglDisplay.
        VELMORA_FAIL("%s: %s is null", kEntry,
                     display == EGL_NO_DISPLAY ? "eglDisplay" : "eglShareContext");
        return kInvalidArgument;
    }
    if (!isDisplayInitialised(display)) {
        VELMORA_FAIL("%s: eglDisplay %p is not an initialised EGL display", kEntry, display);
        return kInvalidArgument;
    }
    int api = 0;
    const int error = queryClientApi(display, context, &api);
    if (error != 0) {
        VELMORA_FAIL("%s: eglShareContext %p is not a context of eglDisplay (EGL error 0x%x)",
                     kEntry, context, error);
        return kInvalidArgument;
    }
    if (!isOpenGlEsApi(api)) {
        VELMORA_FAIL("%s: eglShareContext %p is not an OpenGL ES context", kEntry, context);
        return kInvalidArgument;
    }
    return 0;
}

}  // namespace session
}  // namespace velmora
