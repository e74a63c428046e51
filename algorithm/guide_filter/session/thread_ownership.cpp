/*
 * Ties each claimed session to its owner thread through a thread-local list that shares ownership
 * of the session's record. Claiming adds the record and disowning removes it; whatever remains
 * when the thread exits is orphaned. A mutex in each record orders that exit against calls from
 * other threads.
 */
#include "algorithm/guide_filter/session/thread_ownership.h"

#include <cstddef>
#include <utility>
#include <vector>

namespace velmora {
namespace session {
namespace {

// The sessions a thread opened and has not closed; its destructor is the
// thread-exit hook that orphans them.
class ThreadSessions {
public:
    ThreadSessions() = default;
    ThreadSessions(const ThreadSessions&) = delete;
    ThreadSessions& operator=(const ThreadSessions&) = delete;
    ~ThreadSessions() {
        for (const std::shared_ptr<Ownership>& session : owned_) session->orphan();
    }
    void add(std::shared_ptr<Ownership> session) { owned_.push_back(std::move(session)); }
    void remove(const Ownership* session) {
        for (size_t i = 0; i < owned_.size(); ++i) {
            if (owned_[i].get() != session) continue;
            owned_.erase(owned_.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    }

private:
    std::vector<std::shared_ptr<Ownership>> owned_;
};

ThreadSessions& sessionsOfThisThread() {
    thread_local ThreadSessions sessions;
    return sessions;
}

}  // namespace

void Ownership::claim(const std::shared_ptr<Ownership>& ownership,
                      std::function<void()> releaseContext) {
    {
        std::lock_guard<std::mutex> lock(ownership->mutex_);
        ownership->owner_ = std::this_thread::get_id();
        ownership->releaseContext_ = std::move(releaseContext);
    }
    sessionsOfThisThread().add(ownership);
}

bool Ownership::usableHere() {
    std::lock_guard<std::mutex> lock(mutex_);
    // The orphan test matters even when the ids match, since a thread id may be reused once its
    // thread has ended.
    return !orphaned_ && owner_ == std::this_thread::get_id();
}

bool Ownership::closableHere() {
    std::lock_guard<std::mutex> lock(mutex_);
    return orphaned_ || owner_ == std::this_thread::get_id();
}

bool Ownership::leaveToOwner(std::function<void()> free) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Tested under the lock orphan() takes, so `free` is either stored before orphan() collects it
    // or refused here.
    if (orphaned_) return false;
    freeAtExit_ = std::move(free);
    return true;
}

void Ownership::orphan() {
    std::function<void()> free;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        orphaned_ = true;
        // Called with the lock held, so no other thread sees the orphan as closable before the
        // context is released.
        if (releaseContext_) releaseContext_();
        free = std::move(freeAtExit_);
    }
    // Runs unlocked because mutex_ is not recursive: `free` may call methods that lock it.
    if (free) free();
}

void Ownership::disown() { sessionsOfThisThread().remove(this); }

}  // namespace session
}  // namespace velmora
