#include "java/jni/session_owners.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "algorithm/velmora_status.h"

namespace velmora_jni {

namespace {

std::atomic<int> g_open{0};
std::atomic<int> g_leftToOwners{0};

// One thread's sessions that became unreachable while it ran.
class OwnerThread {
public:
    // From the cleaner: true when `session` now waits for this thread, false
    // once the thread has ended.
    bool keep(JniSession* session) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (ended_) return false;
        left_.push_back(session);
        hasLeft_ = true;
        ++g_leftToOwners;
        return true;
    }

    // The sessions waiting for this thread; `ending` as the thread ends.
    std::vector<JniSession*> take(bool ending) {
        std::vector<JniSession*> taken;
        if (!ending && !hasLeft_) return taken;
        std::lock_guard<std::mutex> lock(mutex_);
        ended_ = ended_ || ending;
        taken.swap(left_);
        hasLeft_ = false;
        g_leftToOwners -= static_cast<int>(taken.size());
        return taken;
    }

private:
    std::mutex mutex_;
    bool ended_ = false;
    std::atomic<bool> hasLeft_{false};
    std::vector<JniSession*> left_;
};

void freeAll(std::vector<JniSession*> sessions);

// The calling thread's record; its destructor runs as the thread ends.
class ThisThread {
public:
    ~ThisThread() {
        if (owner_) freeAll(owner_->take(true));
    }
    const std::shared_ptr<OwnerThread>& owner() {
        if (!owner_) owner_ = std::make_shared<OwnerThread>();
        return owner_;
    }
    OwnerThread* ownerIfAny() const { return owner_.get(); }

private:
    std::shared_ptr<OwnerThread> owner_;
};

ThisThread& thisThread() {
    thread_local ThisThread record;
    return record;
}

}  // namespace

struct JniSession {
    GuideFilterGpuSession* handle;
    std::shared_ptr<OwnerThread> owner;
};

namespace {

// On the owner thread, or on any once the owner has ended. An owner that has
// just run its record's destructor can still be ahead of the library's own
// exit hook, which turns the session into an orphan: that takes a moment.
void freeNow(JniSession* session) {
    while (guideFilterGpuSessionDestroy(session->handle) == GUIDE_FILTER_GPU_SESSION_WRONG_THREAD)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    delete session;
    --g_open;
}

void freeAll(std::vector<JniSession*> sessions) {
    for (JniSession* session : sessions) freeNow(session);
}

}  // namespace

int createSession(JniSession** made) {
    // The record first: thread-exit destructors run in the reverse order of
    // construction, so the library's own exit hook (made by the create below)
    // orphans the thread's sessions before this record frees those left to it.
    const std::shared_ptr<OwnerThread>& owner = thisThread().owner();
    GuideFilterGpuSession* handle = nullptr;
    const int status = guideFilterGpuSessionCreate(&handle);
    if (status != GUIDE_FILTER_GPU_OK) return status;
    *made = new (std::nothrow) JniSession{handle, owner};
    if (*made == nullptr) {
        guideFilterGpuSessionDestroy(handle);
        return GUIDE_FILTER_GPU_PIPELINE_FAILED;
    }
    ++g_open;
    return GUIDE_FILTER_GPU_OK;
}

GuideFilterGpuSession* handleOf(const JniSession* session) { return session->handle; }

int destroySession(JniSession* session) {
    const int status = guideFilterGpuSessionDestroy(session->handle);
    if (status != GUIDE_FILTER_GPU_OK) return status;
    delete session;
    --g_open;
    return status;
}

void abandonSession(JniSession* session) {
    if (session->owner->keep(session)) return;
    freeNow(session);
}

void freeSessionsLeftHere() {
    if (OwnerThread* owner = thisThread().ownerIfAny()) freeAll(owner->take(false));
}

int openSessions() { return g_open; }

int sessionsLeftToOwners() { return g_leftToOwners; }

}  // namespace velmora_jni
