// Sessions on several threads at once, with guideFilterGpu calls between their
// frames, and what becomes of a session whose thread ends or that another thread
// tries to destroy. Each test runs in a process of its own.

#include <EGL/egl.h>
#include <android/log.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "algorithm/guide_filter/gpu_guide_filter_session.h"
#include "algorithm/velmora_gpu_session_drop.h"
#include "gl_fault.h"
#include "host_context.h"
#include "log_capture.h"
#include "session_frame.h"

namespace fault = velmora_test::fault;
using velmora_test::Frame;
using velmora_test::Sizes;
using velmora_test::TaskThread;

namespace {

constexpr int kWrongThread = GUIDE_FILTER_GPU_SESSION_WRONG_THREAD;
constexpr int kBadHandle = GUIDE_FILTER_GPU_SESSION_BAD_HANDLE;

// Two compute size pairs and one copy, so each session rebuilds its targets.
const Sizes kStream[] = {{96, 64, 32, 32}, {48, 32, 48, 32}, {75, 50, 25, 20}};

std::vector<Frame> referenceFrames() {
    std::vector<Frame> frames;
    for (size_t i = 0; i < std::size(kStream); ++i) {
        frames.emplace_back(kStream[i], static_cast<uint32_t>(i + 3));
        frames.back().makeReference();
    }
    return frames;
}

// Lets every thread start its work at the same moment.
class StartLine {
public:
    explicit StartLine(int threads) : waiting_(threads) {}
    void arriveAndWait() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (--waiting_ == 0) changed_.notify_all();
        changed_.wait(lock, [this] { return waiting_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int waiting_;
};

// One thread's share: a session of its own, frames of every size pair with a
// guideFilterGpu call after each; the number of frames that differ from the
// reference (or failed).
int filterOnOwnSession(const std::vector<Frame>& frames, StartLine& start, int rounds) {
    GuideFilterGpuSession* session = nullptr;
    const int created = guideFilterGpuSessionCreate(&session);
    start.arriveAndWait();
    if (created != 0) return -1;
    int differing = 0;
    for (int round = 0; round < rounds; ++round) {
        for (const Frame& frame : frames) {
            std::vector<unsigned char> output = frame.blankOutput();
            if (frame.run(session, output) != 0 ||
                !velmora_test::withinSessionBound(output, frame.expected))
                ++differing;
            if (eglGetCurrentContext() != EGL_NO_CONTEXT) ++differing;
            std::vector<unsigned char> direct = frame.blankOutput();
            if (guideFilterGpu(frame.input.data(), frame.guide.data(), direct.data(),
                               frame.sizes.srcHeight, frame.sizes.srcWidth,
                               frame.sizes.smallHeight, frame.sizes.smallWidth) != 0 ||
                direct != frame.expected)
                ++differing;
        }
    }
    if (guideFilterGpuSessionDestroy(session) != 0) ++differing;
    return differing;
}

class SessionsOnThreads : public ::testing::TestWithParam<int> {};

TEST_P(SessionsOnThreads, EveryFrameMatchesGuideFilterGpu) {
    fault::reset();
    const std::vector<Frame> frames = referenceFrames();
    const int threads = GetParam();
    StartLine start(threads);
    std::vector<int> differing(static_cast<size_t>(threads), 0);
    std::vector<std::thread> workers;
    for (int& result : differing)
        workers.emplace_back([&] { result = filterOnOwnSession(frames, start, 3); });
    for (std::thread& worker : workers) worker.join();
    for (size_t i = 0; i < differing.size(); ++i) EXPECT_EQ(differing[i], 0) << "thread " << i;
    EXPECT_EQ(fault::liveGlObjects().total(), 0) << fault::describe(fault::liveGlObjects());
}

INSTANTIATE_TEST_SUITE_P(Threads, SessionsOnThreads, ::testing::Values(2, 4),
                         [](const ::testing::TestParamInfo<int>& row) {
                             return std::to_string(row.param) + "Sessions";
                         });

class SessionOwnership : public ::testing::Test {
protected:
    void SetUp() override {
        fault::reset();
        frames = referenceFrames();
        fault::reset();
    }
    void TearDown() override { fault::reset(); }

    std::vector<Frame> frames;
    velmora_test::LogCapture capture;
};

// The owner thread ends without destroying its session: any other thread then
// frees all of it.
TEST_F(SessionOwnership, OrphanIsFreedByAnotherThread) {
    GuideFilterGpuSession* session = nullptr;
    auto owner = std::make_unique<TaskThread>();
    owner->run([&] {
        ASSERT_EQ(guideFilterGpuSessionCreate(&session), 0);
        std::vector<unsigned char> output = frames[0].blankOutput();
        EXPECT_EQ(frames[0].run(session, output), 0);
    });
    ASSERT_NE(session, nullptr);
    ASSERT_GT(fault::liveGlObjects().total(), 0);
    owner.reset();  // the thread ends

    std::vector<unsigned char> output = frames[0].blankOutput();
    EXPECT_EQ(frames[0].run(session, output), kWrongThread);  // an orphan filters no more
    EXPECT_TRUE(velmora_test::untouched(output));
    const int destroyedContexts = fault::calls("eglDestroyContext");
    EXPECT_EQ(guideFilterGpuSessionDestroy(session), 0) << capture.dump();
    EXPECT_EQ(fault::liveGlObjects().total(), 0) << fault::describe(fault::liveGlObjects());
    EXPECT_EQ(fault::calls("eglDestroyContext"), destroyedContexts + 1);
    EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
    EXPECT_EQ(guideFilterGpuSessionDestroy(session), GUIDE_FILTER_GPU_SESSION_BAD_HANDLE);
}

// While the owner lives, another thread's destroy is refused and frees nothing;
// the owner goes on and destroys it itself.
TEST_F(SessionOwnership, DestroyElsewhereWhileTheOwnerLivesIsRefused) {
    GuideFilterGpuSession* session = nullptr;
    TaskThread owner;
    owner.run([&] { ASSERT_EQ(guideFilterGpuSessionCreate(&session), 0); });
    ASSERT_NE(session, nullptr);
    const std::string live = fault::describe(fault::liveGlObjects());
    const int destroyedContexts = fault::calls("eglDestroyContext");
    EXPECT_EQ(guideFilterGpuSessionDestroy(session), kWrongThread);
    EXPECT_EQ(fault::describe(fault::liveGlObjects()), live);
    EXPECT_EQ(fault::calls("eglDestroyContext"), destroyedContexts);
    owner.run([&] {
        for (const Frame& frame : frames) {
            std::vector<unsigned char> output = frame.blankOutput();
            EXPECT_EQ(frame.run(session, output), 0);
            EXPECT_TRUE(velmora_test::withinSessionBound(output, frame.expected));
        }
        EXPECT_EQ(guideFilterGpuSessionDestroy(session), 0);
    });
    EXPECT_EQ(fault::liveGlObjects().total(), 0) << fault::describe(fault::liveGlObjects());
}

// A binding's drop frees the session at once on its owner thread; off the
// living owner's thread it frees nothing then, the handle is refused from there
// on, and the owner thread frees the session as it ends.
TEST_F(SessionOwnership, DropFreesHereOrLeavesTheSessionToItsLivingOwner) {
    GuideFilterGpuSession* here = nullptr;
    ASSERT_EQ(guideFilterGpuSessionCreate(&here), 0);
    EXPECT_EQ(velmora::dropSession(here), 0);
    EXPECT_EQ(fault::liveGlObjects().total(), 0) << fault::describe(fault::liveGlObjects());

    GuideFilterGpuSession* session = nullptr;
    auto owner = std::make_unique<TaskThread>();
    owner->run([&] { ASSERT_EQ(guideFilterGpuSessionCreate(&session), 0); });
    const std::string live = fault::describe(fault::liveGlObjects());
    const int destroyedContexts = fault::calls("eglDestroyContext");
    EXPECT_EQ(velmora::dropSession(session), 0);
    EXPECT_EQ(fault::describe(fault::liveGlObjects()), live);
    EXPECT_EQ(fault::calls("eglDestroyContext"), destroyedContexts);
    EXPECT_EQ(velmora::dropSession(session), kBadHandle);
    owner->run([&] {
        std::vector<unsigned char> output = frames[0].blankOutput();
        EXPECT_EQ(frames[0].run(session, output), kBadHandle);
        EXPECT_EQ(guideFilterGpuSessionDestroy(session), kBadHandle);
    });
    owner.reset();  // the thread ends and frees the session
    EXPECT_EQ(fault::liveGlObjects().total(), 0) << fault::describe(fault::liveGlObjects());
    EXPECT_EQ(fault::calls("eglDestroyContext"), destroyedContexts + 1);
}

// The C++ class: an orphan's destructor on another thread frees everything; a
// destructor off the living owner's thread frees nothing then, locks nobody
// out, and the owner thread frees the session as it ends.
TEST_F(SessionOwnership, ClassDestructorOffTheOwnerThread) {
    auto orphan = std::make_unique<velmora::CGuideFilterSession>();
    {
        TaskThread owner;
        owner.run([&] { ASSERT_EQ(orphan->open(), 0); });
    }
    EXPECT_FALSE(orphan->isOwnerThread());
    EXPECT_TRUE(orphan->isClosableHere());
    orphan.reset();
    EXPECT_EQ(fault::liveGlObjects().total(), 0) << fault::describe(fault::liveGlObjects());

    auto kept = std::make_unique<velmora::CGuideFilterSession>();
    auto owner = std::make_unique<TaskThread>();
    owner->run([&] { ASSERT_EQ(kept->open(), 0); });
    const std::string live = fault::describe(fault::liveGlObjects());
    const int destroyedContexts = fault::calls("eglDestroyContext");
    EXPECT_FALSE(kept->isClosableHere());
    kept.reset();
    EXPECT_TRUE(capture.contains("freed when that thread ends", ANDROID_LOG_ERROR));
    EXPECT_EQ(fault::describe(fault::liveGlObjects()), live);
    EXPECT_EQ(fault::calls("eglDestroyContext"), destroyedContexts);
    // A later session, here and on the owner's thread, works as usual.
    for (TaskThread* thread : {static_cast<TaskThread*>(nullptr), owner.get()}) {
        auto check = [&] {
            velmora::CGuideFilterSession later;
            ASSERT_EQ(later.open(), 0);
            std::vector<unsigned char> output = frames[2].blankOutput();
            EXPECT_EQ(later.process(frames[2].request(output.data())), 0);
            EXPECT_TRUE(velmora_test::withinSessionBound(output, frames[2].expected));
            EXPECT_EQ(later.close(), 0);
        };
        if (thread == nullptr) check();
        else thread->run(check);
    }
    owner->run([] { EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT); });
    owner.reset();  // the thread ends and frees the session
    EXPECT_EQ(fault::liveGlObjects().total(), 0) << fault::describe(fault::liveGlObjects());
    EXPECT_EQ(fault::calls("eglDestroyContext"), destroyedContexts + 3);
}

}  // namespace
