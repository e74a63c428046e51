/*
 * Exposes filter sessions to C callers as opaque handles and guards every use of one with a
 * process-wide set of live handles. A create opens the filter, registers the handle and only then
 * hands it out. A per-frame call clears the thread's last error, checks the handle and its thread,
 * runs the filter object and turns its status into a log record, an error text and the return
 * value. Destroy and drop take the handle out of the set before they free it. The set's lock
 * covers only lookups and changes to the set, so sessions on different threads filter at the same
 * time.
 */
#include "algorithm/velmora_gpu_session.h"
#include "algorithm/velmora_gpu_session_drop.h"
#include "algorithm/velmora_gpu_image.h"

#include <functional>
#include <mutex>
#include <new>
#include <unordered_set>

#include "algorithm/guide_filter/pipeline/filter_request.h"
#include "algorithm/guide_filter/gpu_guide_filter_session.h"
#include "algorithm/velmora_guide_filter.h"
#include "common/last_error.h"
#include "common/velmora_log_internal.h"
#include "runtime/opengles/fork_check.h"

// The handle is just the filter object behind a C name, so deleting the handle runs the filter's
// destructor.
struct GuideFilterGpuSession {
    velmora::CGuideFilterSession filter;
};

namespace {

using velmora::kPipelineFailed;

// Handles handed out and not yet destroyed: a stale or foreign pointer is
// refused instead of being dereferenced.
std::mutex g_sessionsMutex;
// Holds addresses only and owns nothing: erasing an entry frees no session, and each path that
// removes one deletes it afterwards.
std::unordered_set<const GuideFilterGpuSession*> g_sessions;

// 0 when `session` is live and the caller is its owner (or, for destroy, the
// session is an orphan); else the refusal, with its record. Only the owner, or
// anyone once the owner thread has ended, destroys a session, so the answer
// stays true for the rest of the call.
int checkSession(const GuideFilterGpuSession* session, const char* operation,
                 bool destroying = false) {
    // Before the lock: in a forked child a thread of the parent may have held it.
    if (velmora::isForkOfGpuState()) {
        // The forked child gets the refusal without the set or the session being touched, so even
        // a destroy frees nothing there.
        velmora::reportForkOfGpuState(destroying ? "guideFilterGpuSessionDestroy"
                                                 : "guide filter session");
        return GUIDE_FILTER_GPU_SESSION_BAD_HANDLE;
    }
    // Held through the ownership test as well as the lookup. Destroy and drop need this same lock
    // to unregister before they delete, so a session found here cannot be freed while its owner is
    // being read.
    std::lock_guard<std::mutex> lock(g_sessionsMutex);
    // Compares the address without following it. Null is never inserted, so it is refused here too
    // and needs no test of its own.
    if (g_sessions.count(session) == 0) {
        VELMORA_FAIL("guide filter session %s refused an unknown handle", operation);
        return GUIDE_FILTER_GPU_SESSION_BAD_HANDLE;
    }
    const bool allowed =
        destroying ? session->filter.isClosableHere() : session->filter.isOwnerThread();
    // The handle stays registered after this refusal, so its own thread can go on using it.
    if (!allowed) {
        VELMORA_FAIL("guide filter session %s called off the thread that created it", operation);
        return GUIDE_FILTER_GPU_SESSION_WRONG_THREAD;
    }
    return 0;
}

// The insertion may allocate and throw, so the caller has to be ready to free the session.
void registerSession(const GuideFilterGpuSession* session) {
    std::lock_guard<std::mutex> lock(g_sessionsMutex);
    g_sessions.insert(session);
}

// False when the handle was not registered.
bool unregisterSession(const GuideFilterGpuSession* session) {
    std::lock_guard<std::mutex> lock(g_sessionsMutex);
    // The lookup and the removal are one step under the lock: when two threads race with the same
    // handle, one gets true and the other false.
    return g_sessions.erase(session) != 0;
}

// The thread's last error of a failed frame whose steps named nothing.
int reportFrameStatus(const char* operation, int status) {
    // The filter's status reaches the caller unchanged: -11, for example, is logged, put in the
    // text and returned as -11.
    if (status == 0) return velmora::endCall(0);
    VELMORA_LOGE("guide filter session %s fail res:%d", operation, status);
    velmora::setLastError("guide filter session %s: the filter pipeline failed (status %d)",
                          operation, status);
    return status;
}

// Both creates: a new handle opened by `open`, registered and written to
// *session (null on failure).
int createSession(GuideFilterGpuSession** session,
                  const std::function<int(velmora::CGuideFilterSession&)>& open) {
    velmora::clearLastError();
    if (session == nullptr) {
        VELMORA_FAIL("guide filter session create refused a null handle pointer");
        return GUIDE_FILTER_GPU_SESSION_BAD_HANDLE;
    }
    *session = nullptr;
    // The caller's pointer is already null, so the failure returns below need not touch it. This
    // allocation lies outside the try block, hence the form that gives null instead of throwing
    // through the C interface.
    GuideFilterGpuSession* created = new (std::nothrow) GuideFilterGpuSession;
    if (created == nullptr) return kPipelineFailed;
    // Opened before it is registered, so no other call can find a session that is still being set
    // up.
    const int status = open(created->filter);
    if (status != 0) {
        delete created;
        velmora::setLastError("guide filter session create: no context could be made or a "
                              "program did not build (status %d)", status);
        return status;
    }
    // An exception must not leave through the C entry points, and the session is not yet known to
    // anyone who could destroy it.
    try {
        registerSession(created);
    } catch (...) {
        delete created;  // on this thread: closes the session
        return kPipelineFailed;
    }
    *session = created;
    // The handle is written out only after registration, so a caller never holds one that the
    // checks would refuse as unknown.
    return velmora::endCall(0);
}

}  // namespace

extern "C" int guideFilterGpuSessionCreate(GuideFilterGpuSession** session) {
    return createSession(session, [](velmora::CGuideFilterSession& filter) { return filter.open(); });
}

// The lambda may capture the two EGL pointers by reference because createSession runs it before
// returning and does not keep it.
extern "C" int guideFilterGpuSessionCreateShared(GuideFilterGpuSession** session,
                                                 void* eglDisplay, void* eglShareContext) {
    return createSession(session, [&](velmora::CGuideFilterSession& filter) {
        return filter.openShared(eglDisplay, eglShareContext);
    });
}

// Takes bare buffers with heights first: a 1920x1080 input with a 480x270 guide is passed as 1080,
// 1920, 270, 480. There are no options here, so the eps comes from the session.
extern "C" int guideFilterGpuSessionProcess(GuideFilterGpuSession* session,
                                            const unsigned char* input,
                                            const unsigned char* guide, unsigned char* output,
                                            int srcHeight, int srcWidth, int smallHeight,
                                            int smallWidth) {
    velmora::clearLastError();
    const int check = checkSession(session, "process");
    if (check != 0) return check;
    // The handle may be followed only from here on, once the check has found it live and owned by
    // this thread.
    velmora::CGuideFilterSession& filter = session->filter;
    const SGuideFilterInfo info = velmora::guide_pipeline::makeRequest(
        input, guide, output, srcHeight, srcWidth, smallHeight, smallWidth, filter.defaultEps());
    return reportFrameStatus("process", filter.process(info));
}

extern "C" int guideFilterGpuSessionProcessEx(GuideFilterGpuSession* session,
                                              const GuideFilterGpuImage* input,
                                              const GuideFilterGpuImage* guide,
                                              const GuideFilterGpuImage* output,
                                              const GuideFilterGpuOptions* options) {
    velmora::clearLastError();
    const int check = checkSession(session, "process");
    // The check has already recorded its own reason, so its status is returned directly and not
    // reported again as a pipeline failure.
    if (check != 0) return check;
    return reportFrameStatus("process", session->filter.processEx(input, guide, output, options));
}

extern "C" int guideFilterGpuSessionProcessFrame(GuideFilterGpuSession* session,
                                                 const GuideFilterGpuFrame* input,
                                                 const GuideFilterGpuFrame* guide,
                                                 const GuideFilterGpuFrame* output,
                                                 const GuideFilterGpuOptions* options) {
    velmora::clearLastError();
    const int check = checkSession(session, "process");
    if (check != 0) return check;
    // Logged under the same word as the other CPU-memory calls, so the record does not tell frames
    // from images.
    return reportFrameStatus("process",
                             session->filter.processFrame(input, guide, output, options));
}

extern "C" int guideFilterGpuSessionProcessTextures(GuideFilterGpuSession* session,
                                                    const GuideFilterGpuTexture* input,
                                                    const GuideFilterGpuTexture* guide,
                                                    const GuideFilterGpuTexture* output,
                                                    const GuideFilterGpuOptions* options) {
    velmora::clearLastError();
    const int check = checkSession(session, "process textures");
    if (check != 0) return check;
    // Null or mismatched arguments are left to the filter object; only the handle is checked at
    // this level.
    return reportFrameStatus("process textures",
                             session->filter.processTextures(input, guide, output, options));
}

extern "C" int guideFilterGpuSessionProcessExternal(GuideFilterGpuSession* session,
                                                    const GuideFilterGpuExternalTexture* input,
                                                    const GuideFilterGpuTexture* guide,
                                                    const GuideFilterGpuTexture* output,
                                                    const GuideFilterGpuOptions* options) {
    velmora::clearLastError();
    const int check = checkSession(session, "process external");
    if (check != 0) return check;
    return reportFrameStatus("process external",
                             session->filter.processExternal(input, guide, output, options));
}

extern "C" int guideFilterGpuSessionForgetImage(GuideFilterGpuSession* session, void* eglImage) {
    velmora::clearLastError();
    const int check = checkSession(session, "forget image");
    if (check != 0) return check;
    // Goes straight to the end of the call, so a non-zero status here is not logged as a failed
    // filter run.
    return velmora::endCall(session->filter.forgetImage(eglImage));
}

extern "C" int guideFilterGpuSessionDestroy(GuideFilterGpuSession* session) {
    velmora::clearLastError();
    const int check = checkSession(session, "destroy", true);
    if (check != 0) return check;
    // Unregistered before closing, so from here on any other call with this handle is refused
    // instead of reaching a session being torn down.
    unregisterSession(session);
    // Closed explicitly because the delete that follows could not return a status. The handle is
    // freed whatever that status is.
    const int status = session->filter.close();
    delete session;
    return velmora::endCall(status);  // a display the host terminated: recorded, no failure
}

// Unlike destroy, this asks nothing about the calling thread: being registered is enough. The 0
// means the handle was taken, not that its context is already gone.
int velmora::dropSession(GuideFilterGpuSession* session) {
    velmora::clearLastError();
    if (!unregisterSession(session)) {
        VELMORA_FAIL("guide filter session drop refused an unknown handle");
        return GUIDE_FILTER_GPU_SESSION_BAD_HANDLE;
    }
    delete session;  // closes it here, or leaves it to its thread
    return 0;
}
