/*
 * Runs the guided filter for a stream of frames inside one private GL context that a single thread
 * owns. Frame calls share one path: checkFrameCall refuses a bad state or thread, the arguments
 * are checked, and inOwnContext then binds the session's context, runs the frame and hands the
 * caller's binding back. The state pointer doubles as the open flag, being non-null exactly while
 * a session is held. Opening must come first, and closing or destruction consults the ownership
 * record to decide which thread may free the GL objects.
 */
#include "algorithm/guide_filter/gpu_guide_filter_session.h"

#include <functional>
#include <memory>

#include "algorithm/guide_filter/gpu_guide_filter_builders.h"
#include "algorithm/guide_filter/pipeline/image_request.h"
#include "algorithm/guide_filter/pipeline/texture_request.h"
#include "algorithm/guide_filter/session/session_context.h"
#include "algorithm/guide_filter/session/session_frames.h"
#include "algorithm/guide_filter/session/session_state.h"
#include "algorithm/velmora_status.h"
#include "common/last_error.h"
#include "common/velmora_log_internal.h"
#include "runtime/opengles/context_binding.h"
#include "runtime/opengles/fork_check.h"

namespace velmora {
namespace {

using namespace guide_pipeline;
using namespace session;

// The filter's builders, made before the state that refers to them.
struct BuildersOfTheFilter {
    GpuGuideFilterBuilders filterBuilders;
};

}  // namespace

// The order of the bases matters: they are constructed left to right and destroyed in reverse, so
// filterBuilders exists before SessionState receives it and outlives it. Swapping them would hand
// SessionState an object not yet constructed.
struct CGuideFilterSession::State : BuildersOfTheFilter, SessionState {
    State() : SessionState(filterBuilders) {}
};

CGuideFilterSession::CGuideFilterSession() = default;

// Takes one of four ways out: nothing to do, abandon the memory in a forked child, close here, or
// leave the state to its owner thread. The fork test precedes every use of the ownership record.
CGuideFilterSession::~CGuideFilterSession() {
    if (state == nullptr) return;
    if (isForkOfGpuState()) {
        // The parent's session, copied by a fork: freeing it would call the
        // driver, whose threads stayed in the parent. Its memory is left.
        static_cast<void>(state.release());
        return;
    }
    if (state->ownership->closableHere()) {
        close();
        return;
    }
    // The owner thread is alive and may bind the context at any time, so nothing
    // is freed from here: the owner thread frees the session as it ends.
    const std::shared_ptr<State> left(state.release());
    // The closure holds a shared_ptr copy, so the state lives until the last copy of the closure
    // is gone, even after this destructor has returned.
    const auto freeOnItsThread = [left] {
        if (isForkOfGpuState()) return;  // the owner thread's exit in a forked child
        // Read inside the closure because the binding to restore is that of the thread which ends
        // up running it, not of the thread destroying the session.
        const EglContextBinding caller = EglContextBinding::ofThisThread();
        freeSession(*left, caller);
    };
    if (left->ownership->leaveToOwner(freeOnItsThread)) {
        VELMORA_LOGE("guide filter session destroyed off its thread; its context is freed "
                     "when that thread ends");
        return;
    }
    freeOnItsThread();  // the owner ended meanwhile: an orphan, freed here
}

int CGuideFilterSession::open() { return openOn(nullptr, nullptr); }

int CGuideFilterSession::openShared(void* eglDisplay, void* eglShareContext) {
    // Skips the check of the share context when a session is already open, so that the caller gets
    // -11 from openOn whatever the handles are.
    if (state != nullptr) return openOn(nullptr, nullptr);  // refused as already open
    const int status = checkShareContext(eglDisplay, eglShareContext);
    return status != 0 ? status : openOn(eglDisplay, eglShareContext);
}

int CGuideFilterSession::openOn(void* hostDisplay, void* shareContext) {
    if (state != nullptr) {
        VELMORA_FAIL("guide filter session is already open");
        return kPipelineFailed;
    }
    // Recorded before anything can change the current context; both the success path and the
    // cleanup below need it.
    const EglContextBinding caller = EglContextBinding::ofThisThread();
    try {
        state.reset(new State);
        if (openOnThisThread(*state, hostDisplay, shareContext)) {
            handBack(*state, caller);
            return 0;
        }
    } catch (...) {
        // Allocation failure: nothing leaves the library.
    }
    VELMORA_LOGE("guide filter session open fail");
    // Null when the allocation of State itself threw. Otherwise opening stopped part way, and what
    // was made must be freed before the pointer is reset, so that a later open() starts afresh.
    if (state != nullptr) {
        freeSession(*state, caller);
        state.reset();
    }
    return kPipelineFailed;
}

// The order of the tests decides the answer: a forked child gets the bad-handle status even with
// no session open, and the ownership record is read only once state is known to be non-null.
int CGuideFilterSession::checkFrameCall() const {
    if (isForkOfGpuState()) {
        reportForkOfGpuState("guide filter session");
        return GUIDE_FILTER_GPU_SESSION_BAD_HANDLE;
    }
    if (state == nullptr) {
        VELMORA_FAIL("guide filter session is not open");
        return kPipelineFailed;
    }
    if (!state->ownership->usableHere()) {
        VELMORA_FAIL("guide filter session used off the thread that opened it");
        return GUIDE_FILTER_GPU_SESSION_WRONG_THREAD;
    }
    return 0;
}

// Runs `frame` with the session's context bound, then gives the caller its
// binding back, on success and on failure.
int CGuideFilterSession::inOwnContext(const std::function<int()>& frame) {
    const EglContextBinding caller = EglContextBinding::ofThisThread();
    int status = bindOwnContext(*state);
    if (status == 0) {
        // An exception passing through here would skip handBack and leave the session's context
        // current on the caller's thread.
        try {
            status = frame();
        } catch (...) {
            status = kPipelineFailed;  // weight tables or the read-back buffer
        }
    }
    // Also reached when binding failed, in which case the frame never ran and the binding's own
    // status is returned.
    handBack(*state, caller);
    return status;
}

int CGuideFilterSession::process(const SGuideFilterInfo& info) {
    const int check = checkFrameCall();
    if (check != 0) return check;
    return inOwnContext([&] {
        // The request is checked against the limits of the session's context.
        if (validateRequest(info, state->capabilities.maxTextureSize) != 0) return kPipelineFailed;
        const FilterGeometry geometry = deriveGeometry(info);
        // Uses info.eps as given, unlike processRequest, which derives its run from the options
        // and the GPU. Any failure of the frame is reported as -11.
        const int status =
            filterFrame(*state, geometry, ruleImages(info, geometry), FilterRun{info.eps});
        return status == 0 ? 0 : kPipelineFailed;
    });
}

// Shared by processEx and processFrame, which differ only in how makeRequest fills the request. A
// refusal by makeRequest returns its own status before the context is bound; the texture limit has
// to wait, as it belongs to the session's context.
int CGuideFilterSession::processRequest(
    const char* entry, const std::function<int(ImageRequest*)>& makeRequest) {
    const int check = checkFrameCall();
    if (check != 0) return check;
    ImageRequest request;
    try {
        const int status = makeRequest(&request);
        if (status != 0) return status;
    } catch (...) {
        return kPipelineFailed;
    }
    return inOwnContext([&] {
        int status = checkTextureLimit(entry, request, state->capabilities.maxTextureSize);
        if (status != 0) return status;
        const FilterRun run = runOf(request.options, state->capabilities.quirks.armEps);
        status = filterFrame(*state, request.geometry, request.images, run);
        return status == 0 ? 0 : kPipelineFailed;
    });
}

int CGuideFilterSession::processEx(const GuideFilterGpuImage* input,
                                   const GuideFilterGpuImage* guide,
                                   const GuideFilterGpuImage* output,
                                   const GuideFilterGpuOptions* options) {
    static const char* const kEntry = "guideFilterGpuSessionProcessEx";
    return processRequest(kEntry, [&](ImageRequest* request) {
        return makeImageRequest(kEntry, input, guide, output, options, request);
    });
}

int CGuideFilterSession::processFrame(const GuideFilterGpuFrame* input,
                                      const GuideFilterGpuFrame* guide,
                                      const GuideFilterGpuFrame* output,
                                      const GuideFilterGpuOptions* options) {
    static const char* const kEntry = "guideFilterGpuSessionProcessFrame";
    return processRequest(kEntry, [&](ImageRequest* request) {
        return makeFrameRequest(kEntry, input, guide, output, options, request);
    });
}

int CGuideFilterSession::processTextures(const GuideFilterGpuTexture* input,
                                         const GuideFilterGpuTexture* guide,
                                         const GuideFilterGpuTexture* output,
                                         const GuideFilterGpuOptions* options) {
    static const char* const kEntry = "guideFilterGpuSessionProcessTextures";
    const int check = checkFrameCall();
    if (check != 0) return check;
    FilterOptions chosen;
    const int status = checkTextureArguments(kEntry, input, guide, output, options, &chosen);
    if (status != 0) return status;
    // Capturing locals by reference is sound because inOwnContext runs the lambda before it
    // returns. The status of filterTextures passes through unchanged, not folded into -11.
    return inOwnContext(
        [&] { return filterTextures(*state, kEntry, *input, *guide, *output, chosen); });
}

int CGuideFilterSession::processExternal(const GuideFilterGpuExternalTexture* input,
                                         const GuideFilterGpuTexture* guide,
                                         const GuideFilterGpuTexture* output,
                                         const GuideFilterGpuOptions* options) {
    static const char* const kEntry = "guideFilterGpuSessionProcessExternal";
    const int check = checkFrameCall();
    if (check != 0) return check;
    FilterOptions chosen;
    GuideFilterGpuTexture asTexture{};
    ExternalSampling sampling;
    // Describes the external input as an ordinary texture plus its sampling; from here on the
    // frame uses those two and no longer reads input.
    const int status = checkExternalArguments(kEntry, input, guide, output, options, &chosen,
                                              &asTexture, &sampling);
    if (status != 0) return status;
    return inOwnContext([&] {
        return filterExternal(*state, kEntry, asTexture, sampling, *guide, *output, chosen);
    });
}

int CGuideFilterSession::forgetImage(void* eglImage) {
    const int check = checkFrameCall();
    if (check != 0) return check;
    return inOwnContext([&] {
        state->images.forget(eglImage);
        return 0;
    });
}

float CGuideFilterSession::defaultEps() const {
    // Without an open session the GPU is unknown, so the value for other than Arm GPUs is
    // returned.
    return epsFor(state != nullptr && state->capabilities.quirks.armEps);
}

// Closing twice is harmless, since the second call finds state null and returns 0. A refused close
// leaves state in place, so the owner can still close it.
int CGuideFilterSession::close() {
    if (state == nullptr) return 0;
    if (isForkOfGpuState()) {  // the parent's session: nothing is freed here
        reportForkOfGpuState("guide filter session close");
        return GUIDE_FILTER_GPU_SESSION_BAD_HANDLE;
    }
    if (!state->ownership->closableHere()) {
        VELMORA_LOGE("guide filter session closed off the thread that opened it");
        return GUIDE_FILTER_GPU_SESSION_WRONG_THREAD;
    }
    const EglContextBinding caller = EglContextBinding::ofThisThread();
    freeSession(*state, caller);
    // An orphan's owner thread, and its list of sessions, are gone.
    if (state->ownership->usableHere()) state->ownership->disown();
    state.reset();
    return 0;
}

bool CGuideFilterSession::isOpen() const { return state != nullptr; }

bool CGuideFilterSession::isOwnerThread() const {
    return state != nullptr && state->ownership->usableHere();
}

// With no session open this is true while isOwnerThread is false, so the two do not answer the
// same question.
bool CGuideFilterSession::isClosableHere() const {
    return state == nullptr || state->ownership->closableHere();
}

}  // namespace velmora
