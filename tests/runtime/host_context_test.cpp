// A host application with its own context on the default display, bound as the
// row says, around each way the library brings its own context up and down.
// Every row runs in a process of its own (the display's state would leak).

#include <android/log.h>
#include <gtest/gtest.h>

#include <EGL/egl.h>

#include <string>
#include <vector>

#include "algorithm/velmora_gpu_handle.h"
#include "common/velmora_log.h"
#include "gl_fault.h"
#include "host_context.h"
#include "log_capture.h"
#include "runtime/opengles/opengles_runtime.h"

namespace fault = velmora_test::fault;
using velmora_test::HostBinding;
using velmora_test::HostContext;

namespace {

constexpr int kPipelineFailed = -11;

enum class LibraryCall {
    kGuideFilterGpu,         // one filter call
    kRuntime,                // a runtime the host constructs, uses and releases
    kContextCreationFails,   // guideFilterGpu, no context can be created
    kMakeCurrentFails,       // guideFilterGpu, no context can be made current
    kFilterFails,            // guideFilterGpu, fails with its own context current
};

const char* nameOf(LibraryCall call) {
    switch (call) {
        case LibraryCall::kGuideFilterGpu: return "GuideFilterGpu";
        case LibraryCall::kRuntime: return "Runtime";
        case LibraryCall::kContextCreationFails: return "ContextCreationFails";
        case LibraryCall::kMakeCurrentFails: return "MakeCurrentFails";
        case LibraryCall::kFilterFails: return "FilterFails";
    }
    return "?";
}

// A small whole-ratio request with patterned pixels.
struct Request {
    static constexpr int kWidth = 64, kHeight = 48, kSmallWidth = 32, kSmallHeight = 24;
    std::vector<unsigned char> input = pattern(kWidth * kHeight * 3, 11);
    std::vector<unsigned char> guide = pattern(kSmallWidth * kSmallHeight * 3, 5);

    static std::vector<unsigned char> pattern(size_t size, int step) {
        std::vector<unsigned char> bytes(size);
        for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(i * step % 251);
        return bytes;
    }
    int run(std::vector<unsigned char>& output) const {
        output.assign(input.size(), 0);
        return guideFilterGpu(input.data(), guide.data(), output.data(), kHeight, kWidth,
                              kSmallHeight, kSmallWidth);
    }
};

struct Row {
    HostBinding host;
    LibraryCall call;
};

std::string rowName(const ::testing::TestParamInfo<Row>& info) {
    return std::string(velmora_test::nameOf(info.param.host)) + "_" + nameOf(info.param.call);
}

class HostContextTest : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override {
        fault::reset();
        velmora::setLogLevel(velmora::LOG_LEVEL_ERROR);
    }
    void TearDown() override {
        fault::reset();
        velmora::setLogLevel(velmora::LOG_LEVEL_DEBUG);
    }
    velmora_test::LogCapture capture;
};

// The runtime's context, not the host's, is current while it lives.
void useARuntime(const HostContext& host) {
    velmora::OpenGLESRuntime runtime(nullptr, EGPU_PRECISION_HIGH, true, false);
    ASSERT_TRUE(runtime.isRuntimeAvaliable());
    EXPECT_NE(eglGetCurrentContext(), EGL_NO_CONTEXT);
    EXPECT_NE(eglGetCurrentContext(), host.context());
    EXPECT_EQ(runtime.commandFinish(), 0);
    runtime.release();
}

void arrangeFault(LibraryCall call) {
    switch (call) {
        case LibraryCall::kContextCreationFails:
            fault::failCall("eglCreateContext", EGL_BAD_ALLOC, 0, -1);
            break;
        case LibraryCall::kMakeCurrentFails:
            fault::failCall("eglMakeCurrent", EGL_BAD_MATCH, 0, 3);  // one per strategy
            break;
        case LibraryCall::kFilterFails:
            fault::failCall("glCreateShader", 0, 0, -1);
            break;
        default:
            break;
    }
}

TEST_P(HostContextTest, HostKeepsItsContextDisplayAndObjects) {
    const Row row = GetParam();
    const Request request;
    std::vector<unsigned char> expected, output;
    if (row.call == LibraryCall::kGuideFilterGpu) {
        ASSERT_EQ(request.run(expected), 0);
    }

    HostContext host(row.host);
    ASSERT_EQ(host.setUpFault(), "");
    arrangeFault(row.call);
    if (row.call == LibraryCall::kRuntime) {
        useARuntime(host);
    } else {
        const int status = request.run(output);
        if (row.call == LibraryCall::kGuideFilterGpu) {
            EXPECT_EQ(status, 0) << capture.dump();
            EXPECT_EQ(output, expected);
        } else {
            EXPECT_EQ(status, kPipelineFailed);
        }
    }
    fault::reset();

    const bool hereBefore =
        row.host == HostBinding::kCurrentHere || row.host == HostBinding::kPbufferHere;
    if (!hereBefore) {
        EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
    }
    EXPECT_EQ(host.check(), "");
    EXPECT_FALSE(capture.contains("restore the caller's EGL context fail")) << capture.dump();
}

std::vector<Row> allRows() {
    std::vector<Row> rows;
    for (HostBinding host : {HostBinding::kCurrentHere, HostBinding::kPbufferHere,
                             HostBinding::kCurrentElsewhere, HostBinding::kIdle})
        for (LibraryCall call : {LibraryCall::kGuideFilterGpu, LibraryCall::kRuntime,
                                 LibraryCall::kContextCreationFails,
                                 LibraryCall::kMakeCurrentFails, LibraryCall::kFilterFails})
            rows.push_back({host, call});
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Rows, HostContextTest, ::testing::ValuesIn(allRows()), rowName);

// Restoring must not fail silently: the thread keeps the library's released
// binding (nothing), and an error record says so.
TEST(HostContextRestore, FailedRestoreIsRecorded) {
    velmora_test::LogCapture capture;
    HostContext host(HostBinding::kPbufferHere);
    ASSERT_EQ(host.setUpFault(), "");
    fault::reset();
    velmora::OpenGLESRuntime runtime(nullptr, EGPU_PRECISION_HIGH, true, false);
    ASSERT_TRUE(runtime.isRuntimeAvaliable());
    // The next two: the environment releases its context, then the restore.
    fault::failCall("eglMakeCurrent", EGL_BAD_ALLOC, 1, 1);
    runtime.release();
    fault::reset();
    EXPECT_FALSE(host.boundHere());
    EXPECT_EQ(capture.count("restore the caller's EGL context fail error: " +
                                std::to_string(EGL_BAD_ALLOC),
                            ANDROID_LOG_ERROR),
              1)
        << capture.dump();
    host.rebind();
    EXPECT_EQ(host.check(), "");
}

// An owner that lets the host rebind between its calls saves the host's newer
// binding, and release() restores that one.
TEST(HostContextRestore, ReleaseRestoresTheBindingSavedLast) {
    HostContext first(HostBinding::kIdle);
    ASSERT_EQ(first.setUpFault(), "");
    velmora::OpenGLESRuntime runtime(nullptr, EGPU_PRECISION_HIGH, true, false);
    ASSERT_TRUE(runtime.isRuntimeAvaliable());
    HostContext second(HostBinding::kPbufferHere);  // the host binds a context of its own
    ASSERT_EQ(second.setUpFault(), "");
    runtime.saveCallerBinding();
    runtime.release();
    EXPECT_TRUE(second.boundHere());
    EXPECT_EQ(second.check(), "");
}

}  // namespace
