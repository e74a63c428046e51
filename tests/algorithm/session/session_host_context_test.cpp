// A host application with its own context on the default display, bound as the
// row says, around a session's calls: after each one the host's binding is
// current again where it was and its display, texture and drawing are intact.
// Every row runs in a process of its own (the display's state would leak).

#include <EGL/egl.h>
#include <GLES3/gl31.h>
#include <android/log.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "common/velmora_log.h"
#include "gl_fault.h"
#include "host_context.h"
#include "log_capture.h"
#include "session_frame.h"

namespace fault = velmora_test::fault;
using velmora_test::Frame;
using velmora_test::HostBinding;
using velmora_test::HostContext;
using velmora_test::Sizes;

namespace {

constexpr int kPipelineFailed = -11;

enum class SessionCalls {
    kLifetime,           // create, frames of two size pairs, destroy
    kCreateFails,        // no context can be created
    kMakeCurrentFails,   // no context can be made current at create
    kFrameFails,         // a frame's read-back fails, the next one is right
    kOrphanDestroyed,    // created on a thread that ended, destroyed here
};

const char* nameOf(SessionCalls calls) {
    switch (calls) {
        case SessionCalls::kLifetime: return "Lifetime";
        case SessionCalls::kCreateFails: return "CreateFails";
        case SessionCalls::kMakeCurrentFails: return "MakeCurrentFails";
        case SessionCalls::kFrameFails: return "FrameFails";
        case SessionCalls::kOrphanDestroyed: return "OrphanDestroyed";
    }
    return "?";
}

struct Row {
    HostBinding host;
    SessionCalls calls;
};

std::string rowName(const ::testing::TestParamInfo<Row>& info) {
    return std::string(velmora_test::nameOf(info.param.host)) + "_" + nameOf(info.param.calls);
}

const Sizes kPairs[] = {{64, 48, 32, 24}, {60, 45, 20, 15}};

class SessionHostContextTest : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override {
        fault::reset();
        velmora::setLogLevel(velmora::LOG_LEVEL_ERROR);
        for (const Sizes& sizes : kPairs) {
            frames.emplace_back(sizes);
            frames.back().makeReference();
        }
    }
    void TearDown() override {
        fault::reset();
        velmora::setLogLevel(velmora::LOG_LEVEL_DEBUG);
    }

    // After every library call: the host is as it was, and a host that is not
    // bound on this thread left nothing current here.
    void expectHostIntact(HostContext& host, const char* after) {
        SCOPED_TRACE(after);
        const HostBinding binding = GetParam().host;
        if (binding == HostBinding::kCurrentElsewhere || binding == HostBinding::kIdle) {
            EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
        }
        EXPECT_EQ(host.check(), "");
    }
    void expectFrame(GuideFilterGpuSession* session, const Frame& frame) {
        std::vector<unsigned char> output = frame.blankOutput();
        EXPECT_EQ(frame.run(session, output), 0) << capture.dump();
        EXPECT_TRUE(velmora_test::withinSessionBound(output, frame.expected));
    }

    std::vector<Frame> frames;
    velmora_test::LogCapture capture;
};

TEST_P(SessionHostContextTest, HostKeepsItsContextDisplayAndObjects) {
    const Row row = GetParam();
    HostContext host(row.host);
    ASSERT_EQ(host.setUpFault(), "");
    GuideFilterGpuSession* session = nullptr;
    switch (row.calls) {
        case SessionCalls::kCreateFails:
            fault::failCall("eglCreateContext", EGL_BAD_ALLOC, 0, -1);
            EXPECT_EQ(guideFilterGpuSessionCreate(&session), kPipelineFailed);
            fault::reset();
            expectHostIntact(host, "failed create");
            return;
        case SessionCalls::kMakeCurrentFails:
            fault::failCall("eglMakeCurrent", EGL_BAD_MATCH, 0, 3);  // one per strategy
            EXPECT_EQ(guideFilterGpuSessionCreate(&session), kPipelineFailed);
            fault::reset();
            expectHostIntact(host, "failed create");
            return;
        case SessionCalls::kOrphanDestroyed: {
            std::thread owner([&] {
                ASSERT_EQ(guideFilterGpuSessionCreate(&session), 0);
                expectFrame(session, frames[0]);
            });
            owner.join();
            ASSERT_NE(session, nullptr);
            EXPECT_EQ(guideFilterGpuSessionDestroy(session), 0);
            expectHostIntact(host, "orphan destroyed");
            return;
        }
        default:
            break;
    }
    ASSERT_EQ(guideFilterGpuSessionCreate(&session), 0) << capture.dump();
    expectHostIntact(host, "create");
    if (row.calls == SessionCalls::kFrameFails) {
        std::vector<unsigned char> output = frames[0].blankOutput();
        fault::failCall("glReadPixels", GL_OUT_OF_MEMORY, 0);
        EXPECT_EQ(frames[0].run(session, output), kPipelineFailed);
        fault::reset();
        expectHostIntact(host, "failed frame");
    }
    for (const Frame& frame : {frames[0], frames[1], frames[0]}) {
        expectFrame(session, frame);
        expectHostIntact(host, "frame");
    }
    EXPECT_EQ(guideFilterGpuSessionDestroy(session), 0);
    expectHostIntact(host, "destroy");
    EXPECT_FALSE(capture.contains("restore the caller's EGL context fail")) << capture.dump();
}

std::vector<Row> allRows() {
    std::vector<Row> rows;
    for (HostBinding host : {HostBinding::kCurrentHere, HostBinding::kPbufferHere,
                             HostBinding::kCurrentElsewhere, HostBinding::kIdle})
        for (SessionCalls calls :
             {SessionCalls::kLifetime, SessionCalls::kCreateFails, SessionCalls::kMakeCurrentFails,
              SessionCalls::kFrameFails, SessionCalls::kOrphanDestroyed})
            rows.push_back({host, calls});
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Rows, SessionHostContextTest, ::testing::ValuesIn(allRows()), rowName);

}  // namespace
