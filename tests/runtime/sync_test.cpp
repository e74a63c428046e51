/*
 * Exercises activeSyncWait and the fence wrapper OpenGLESSync in a current GL context, with
 * failures forced through the fault layer. SetUp leaves no pending GL error, fresh fault counters
 * and an empty log capture. Each test then makes its calls and checks the returned status, the
 * captured records, the GL call counts and the fences created or still alive. Those counts add up
 * until fault::reset, so the order of arranging, calling and checking matters.
 */
#include <android/log.h>
#include <gtest/gtest.h>

#include <EGL/egl.h>
#include <GLES3/gl31.h>

#include <memory>
#include <string>

#include "common/velmora_log.h"
#include "gl_fault.h"
#include "log_capture.h"
#include "runtime/opengles/opengles_environment.h"
#include "runtime/opengles/opengles_sync.h"

namespace fault = velmora_test::fault;
using velmora::OpenGLESSync;
using velmora_test::LogCapture;

namespace {

// The message part of activeSyncWait's error records, or "" when there is none.
std::string syncErrorMessage(const LogCapture& capture) {
    // The source line number that follows this head is left unmatched, so a shifted line does not
    // break the tests.
    const std::string head = "File: runtime/opengles/opengles_sync.cpp, Func: activeSyncWait() Line: ";
    for (const auto& r : capture.records()) {
        if (r.priority != ANDROID_LOG_ERROR || r.text.compare(0, head.size(), head) != 0) continue;
        const size_t dashes = r.text.find("--- ", head.size());
        if (dashes != std::string::npos) return r.text.substr(dashes + 4);
    }
    return "";
}

class SyncTest : public ::testing::Test {
protected:
    void SetUp() override {
        environment = std::make_unique<velmora::OpenGLESEnvironment>();
        ASSERT_TRUE(environment->isOpenglesEnvironmentAvaliable());
        // GL keeps an error until it is read, so leftovers are drained first; the reset follows
        // because these glGetError calls are counted too.
        while (glGetError() != GL_NO_ERROR) {
        }
        fault::reset();
        capture.clear();
    }
    // The log level outlives the fixture, so a test that silenced logging must not affect the next
    // one.
    void TearDown() override {
        fault::reset();
        velmora::setLogLevel(velmora::LOG_LEVEL_DEBUG);
    }
    std::unique_ptr<velmora::OpenGLESEnvironment> environment;
    LogCapture capture;
};

TEST_F(SyncTest, IdleGpuNeedsNoPoll) {
    EXPECT_EQ(velmora::activeSyncWait(), 0);
    EXPECT_EQ(fault::calls("glClientWaitSync"), 1);
    EXPECT_EQ(fault::calls("glGetSynciv"), 0);
    EXPECT_EQ(fault::createdGlObjects().syncs, 1);
    EXPECT_EQ(fault::liveGlObjects().syncs, 0);
    EXPECT_TRUE(capture.records().empty()) << capture.dump();
}

TEST_F(SyncTest, BusyGpuIsPolledUntilSignaled) {
    // A timed-out first wait is what leads to glGetSynciv; how many polls follow depends on the
    // GPU, hence only a lower bound.
    fault::failCall("glClientWaitSync", GL_TIMEOUT_EXPIRED);
    EXPECT_EQ(velmora::activeSyncWait(), 0);
    EXPECT_GE(fault::calls("glGetSynciv"), 1);
    EXPECT_EQ(fault::createdGlObjects().syncs, 1);
    EXPECT_EQ(fault::liveGlObjects().syncs, 0);
    EXPECT_TRUE(capture.records().empty()) << capture.dump();
}

struct FailureCase {
    const char* name;
    void (*arrange)();
    // Also the expected number of glDeleteSync calls: 0 when glFenceSync itself fails.
    int fencesCreated;
    std::string message;  // expected record at level 4
};

const FailureCase kFailures[] = {
    {"wait failed",
     [] {
         fault::failCall("glClientWaitSync", GL_WAIT_FAILED);
         glEnable(0xFFFF);  // leaves GL_INVALID_ENUM pending for the record
     },
     1, "GL_WAIT_FAILED gl error: " + std::to_string(GL_INVALID_ENUM)},
    // Waiting on the null fence of a failed glFenceSync fails in the driver itself.
    {"no fence", [] { fault::failCall("glFenceSync"); }, 0,
     "GL_WAIT_FAILED gl error: " + std::to_string(GL_INVALID_VALUE)},
    // A status query that never answers must not spin for ever.
    {"status query fails",
     [] {
         fault::failCall("glClientWaitSync", GL_TIMEOUT_EXPIRED);
         fault::failCall("glGetSynciv", 0, 0, -1);
     },
     1, "GL_SYNC_STATUS query fail gl error: " + std::to_string(GL_INVALID_OPERATION)},
};

TEST_F(SyncTest, FailedWaitsReturnMinus12AndDeleteTheFence) {
    for (const FailureCase& c : kFailures) {
        SCOPED_TRACE(c.name);
        fault::reset();
        c.arrange();
        // Cleared after arranging, so that only records of the wait itself count towards the
        // single one expected.
        capture.clear();
        EXPECT_EQ(velmora::activeSyncWait(), -12);
        EXPECT_EQ(syncErrorMessage(capture), c.message) << capture.dump();
        EXPECT_EQ(capture.records().size(), 1u) << capture.dump();
        EXPECT_EQ(fault::createdGlObjects().syncs, c.fencesCreated);
        EXPECT_EQ(fault::liveGlObjects().syncs, 0);
        EXPECT_EQ(fault::calls("glDeleteSync"), c.fencesCreated);  // null is never deleted
        // Writing the record consumes the error: in the first case GL_INVALID_ENUM (1280) ends up
        // in the message and is no longer pending.
        EXPECT_EQ(glGetError(), GL_NO_ERROR);
    }
}

TEST_F(SyncTest, SilencedFailureLeavesTheGlErrorPending) {
    for (const FailureCase& c : kFailures) {
        SCOPED_TRACE(c.name);
        fault::reset();
        c.arrange();
        velmora::setLogLevel(5);
        capture.clear();
        EXPECT_EQ(velmora::activeSyncWait(), -12);
        EXPECT_TRUE(capture.records().empty()) << capture.dump();
        // Must come before the test's own glGetError below, which would raise this count.
        EXPECT_EQ(fault::calls("glGetError"), 0);
        EXPECT_EQ(fault::liveGlObjects().syncs, 0);
        EXPECT_NE(glGetError(), GL_NO_ERROR);
        // Drained so that the next case does not start with this one's error.
        while (glGetError() != GL_NO_ERROR) {
        }
    }
}

TEST_F(SyncTest, WaitWithoutAContextEnds) {
    environment.reset();
    ASSERT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
    capture.clear();
    EXPECT_EQ(velmora::activeSyncWait(), -12);
    // Only the presence of a message is checked, since the error value read without a context is
    // not fixed.
    EXPECT_FALSE(syncErrorMessage(capture).empty()) << capture.dump();
}

// The delete count runs through all three blocks without a reset: 1 after the explicit delete, 2
// after the destructor's, and still 2 when there was no fence to delete.
TEST_F(SyncTest, SyncOwnsOneFence) {
    {
        OpenGLESSync sync;
        ASSERT_NE(sync.getSync(), nullptr);
        EXPECT_TRUE(glIsSync(sync.getSync()));
        EXPECT_EQ(fault::liveGlObjects().syncs, 1);
        sync.deleteSync();
        EXPECT_EQ(sync.getSync(), nullptr);
        EXPECT_EQ(fault::liveGlObjects().syncs, 0);
        sync.deleteSync();
    }
    EXPECT_EQ(fault::calls("glDeleteSync"), 1);  // neither the second call nor the destructor

    {
        OpenGLESSync sync;
        ASSERT_NE(sync.getSync(), nullptr);
    }
    EXPECT_EQ(fault::calls("glDeleteSync"), 2);  // the destructor deleted the held fence
    EXPECT_EQ(fault::liveGlObjects().syncs, 0);

    fault::failCall("glFenceSync");
    {
        OpenGLESSync sync;
        EXPECT_EQ(sync.getSync(), nullptr);
    }
    EXPECT_EQ(fault::calls("glDeleteSync"), 2);
    EXPECT_TRUE(capture.records().empty()) << capture.dump();
}

}  // namespace
