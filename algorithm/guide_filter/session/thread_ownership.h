#pragma once

// The thread rule of a session: it belongs to the thread that opened it; once
// that thread has ended it is an orphan, which any thread may close and none
// may use. Free of EGL and GL, so that the rule is testable on its own.
// Internal to the library.

#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace velmora {
namespace session {

// Who may use a session, shared between the session and its owner thread's
// exit hook.
class Ownership {
public:
    // Makes the calling thread the owner of `ownership`: when that thread
    // ends first, `releaseContext` runs on it (a context still current on a
    // dead thread could never be bound elsewhere) and the session is orphaned.
    static void claim(const std::shared_ptr<Ownership>& ownership,
                      std::function<void()> releaseContext);

    bool usableHere();
    bool closableHere();
    // Leaves the session to be freed by `free` on the owner thread when it
    // ends; false when it has ended already (an orphan, closable anywhere).
    bool leaveToOwner(std::function<void()> free);
    // Runs on the owner thread as it exits.
    void orphan();
    // On the owner thread: its exit no longer concerns the session (closed).
    void disown();

private:
    std::mutex mutex_;
    std::thread::id owner_;
    bool orphaned_ = false;
    std::function<void()> releaseContext_;
    std::function<void()> freeAtExit_;  // set when the session was destroyed off this thread
};

}  // namespace session
}  // namespace velmora
