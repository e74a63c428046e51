// A session's thread rule on its own, without EGL or GL: the owner thread
// uses and closes it, other threads do neither until the owner ends; then it
// is an orphan, closable anywhere and usable nowhere, its context released on
// the ending thread, and a destroy left to the owner runs there.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "algorithm/guide_filter/session/thread_ownership.h"

using velmora::session::Ownership;

namespace {

// A thread that runs tasks one at a time until it is told to end.
class OwnerThread {
public:
    OwnerThread() : thread_([this] { loop(); }) {}
    ~OwnerThread() { end(); }
    void run(const std::function<void()>& task) {
        std::unique_lock<std::mutex> lock(mutex_);
        task_ = task;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !task_; });
    }
    // Ends the thread (its thread-exit hooks run) and waits for it.
    void end() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
            changed_.notify_all();
        }
        if (thread_.joinable()) thread_.join();
    }
    std::thread::id id() const { return thread_.get_id(); }

private:
    void loop() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return stop_ || task_; });
            if (task_) {
                task_();
                task_ = nullptr;
                changed_.notify_all();
                continue;
            }
            return;
        }
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::function<void()> task_;
    bool stop_ = false;
    std::thread thread_;
};

TEST(ThreadOwnership, OnlyTheOwnerUsesOrClosesUntilItEnds) {
    const auto ownership = std::make_shared<Ownership>();
    std::atomic<int> released{0};
    std::thread::id releasedOn;
    OwnerThread owner;
    bool usableThere = false, closableThere = false;
    owner.run([&] {
        Ownership::claim(ownership, [&] {
            ++released;
            releasedOn = std::this_thread::get_id();
        });
        usableThere = ownership->usableHere();
        closableThere = ownership->closableHere();
    });
    EXPECT_TRUE(usableThere);
    EXPECT_TRUE(closableThere);
    EXPECT_FALSE(ownership->usableHere());
    EXPECT_FALSE(ownership->closableHere());
    EXPECT_EQ(released, 0);

    const std::thread::id ownerId = owner.id();
    owner.end();
    EXPECT_EQ(released, 1);
    EXPECT_EQ(releasedOn, ownerId);
    EXPECT_FALSE(ownership->usableHere());
    EXPECT_TRUE(ownership->closableHere());
    // An orphan is freed by whoever destroys it: nothing is left to the owner.
    EXPECT_FALSE(ownership->leaveToOwner([] {}));
}

TEST(ThreadOwnership, ADestroyOffTheOwnerThreadRunsThereWhenItEnds) {
    const auto ownership = std::make_shared<Ownership>();
    std::thread::id freedOn;
    int order = 0, releasedAt = 0, freedAt = 0;
    OwnerThread owner;
    owner.run([&] { Ownership::claim(ownership, [&] { releasedAt = ++order; }); });
    ASSERT_TRUE(ownership->leaveToOwner([&] {
        freedAt = ++order;
        freedOn = std::this_thread::get_id();
    }));
    EXPECT_EQ(freedAt, 0);
    const std::thread::id ownerId = owner.id();
    owner.end();
    EXPECT_EQ(releasedAt, 1);  // the context first, then the rest
    EXPECT_EQ(freedAt, 2);
    EXPECT_EQ(freedOn, ownerId);
}

TEST(ThreadOwnership, AClosedSessionIsNotOrphanedByItsThreadsEnd) {
    const auto ownership = std::make_shared<Ownership>();
    int released = 0;
    OwnerThread owner;
    owner.run([&] {
        Ownership::claim(ownership, [&] { ++released; });
        ownership->disown();
    });
    owner.end();
    EXPECT_EQ(released, 0);
    EXPECT_FALSE(ownership->closableHere());  // never orphaned: still its ended owner's
    EXPECT_EQ(ownership.use_count(), 1);      // the thread's list let go of it
}

}  // namespace
