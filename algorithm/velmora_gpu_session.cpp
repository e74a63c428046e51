#include "algorithm/velmora_gpu_session.h"

#include <mutex>
#include <new>
#include <unordered_set>

#include "algorithm/guide_filter/pipeline/filter_request.h"
#include "algorithm/guide_filter/gpu_guide_filter_session.h"
#include "algorithm/velmora_guide_filter.h"
#include "common/velmora_log_internal.h"

struct GuideFilterGpuSession {
    velmora::CGuideFilterSession filter;
};

namespace {

using velmora::guide_pipeline::kPipelineFailed;

// Handles handed out and not yet destroyed: a stale or foreign pointer is
// refused instead of being dereferenced.
std::mutex g_sessionsMutex;
std::unordered_set<const GuideFilterGpuSession*> g_sessions;

// 0 when `session` is live and the caller is its owner (or, for destroy, the
// session is an orphan); else the refusal, with its record. Only the owner, or
// anyone once the owner thread has ended, destroys a session, so the answer
// stays true for the rest of the call.
int checkSession(const GuideFilterGpuSession* session, const char* operation,
                 bool destroying = false) {
    std::lock_guard<std::mutex> lock(g_sessionsMutex);
    if (g_sessions.count(session) == 0) {
        VELMORA_LOGE("guide filter session %s refused an unknown handle", operation);
        return GUIDE_FILTER_GPU_SESSION_BAD_HANDLE;
    }
    const bool allowed =
        destroying ? session->filter.isClosableHere() : session->filter.isOwnerThread();
    if (!allowed) {
        VELMORA_LOGE("guide filter session %s called off the thread that created it", operation);
        return GUIDE_FILTER_GPU_SESSION_WRONG_THREAD;
    }
    return 0;
}

void registerSession(const GuideFilterGpuSession* session) {
    std::lock_guard<std::mutex> lock(g_sessionsMutex);
    g_sessions.insert(session);
}

void unregisterSession(const GuideFilterGpuSession* session) {
    std::lock_guard<std::mutex> lock(g_sessionsMutex);
    g_sessions.erase(session);
}

}  // namespace

extern "C" int guideFilterGpuSessionCreate(GuideFilterGpuSession** session) {
    if (session == nullptr) {
        VELMORA_LOGE("guide filter session create refused a null handle pointer");
        return GUIDE_FILTER_GPU_SESSION_BAD_HANDLE;
    }
    *session = nullptr;
    GuideFilterGpuSession* created = new (std::nothrow) GuideFilterGpuSession;
    if (created == nullptr) return kPipelineFailed;
    const int status = created->filter.open();
    if (status != 0) {
        delete created;
        return status;
    }
    try {
        registerSession(created);
    } catch (...) {
        delete created;  // on this thread: closes the session
        return kPipelineFailed;
    }
    *session = created;
    return 0;
}

extern "C" int guideFilterGpuSessionProcess(GuideFilterGpuSession* session,
                                            const unsigned char* input,
                                            const unsigned char* guide, unsigned char* output,
                                            int srcHeight, int srcWidth, int smallHeight,
                                            int smallWidth) {
    const int check = checkSession(session, "process");
    if (check != 0) return check;
    velmora::CGuideFilterSession& filter = session->filter;
    const SGuideFilterInfo info = velmora::guide_pipeline::makeRequest(
        input, guide, output, srcHeight, srcWidth, smallHeight, smallWidth, filter.defaultEps());
    const int status = filter.process(info);
    if (status != 0) VELMORA_LOGE("guide filter session process fail res:%d", status);
    return status;
}

extern "C" int guideFilterGpuSessionDestroy(GuideFilterGpuSession* session) {
    const int check = checkSession(session, "destroy", true);
    if (check != 0) return check;
    unregisterSession(session);
    const int status = session->filter.close();
    delete session;
    return status;
}
