// Every EGL and GL failure point of the fault layer, injected into a whole
// guideFilterGpu call. Each row states the status and the records the call
// writes; on every row the call must leave no GL object alive and no EGL
// context current, and the output either holds exactly what an undisturbed
// call computes (a context strategy fell back) or is untouched.
//
// When no context could be made, the entry point does not run the pipeline
// (it would run in whatever context the host has current on the thread): the
// call ends with -11 before any GL object exists.

#include <EGL/egl.h>
#include <GLES3/gl31.h>
#include <android/log.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "algorithm/velmora_gpu_handle.h"
#include "gl_fault.h"
#include "log_capture.h"
#include "reliability_images.h"
#include "runtime/opengles/opengles_runtime.h"

namespace fault = velmora_test::fault;
using velmora_reliability::fullSizeLayout;
using velmora_reliability::guideLayout;
using velmora_reliability::TestImage;

namespace {

// Both axes fractional: the pipeline's longest path (two weight tables, a
// uniform buffer, the compute body, six passes).
constexpr int kSrcWidth = 108, kSrcHeight = 64, kSmallWidth = 48, kSmallHeight = 28;

struct Record {
    int priority;
    const char* text;
};
constexpr int E = ANDROID_LOG_ERROR;
constexpr int W = ANDROID_LOG_WARN;

// Records of a call that found no context (see the top of the file).
const Record kNoContextRecords[] = {
    {E, "OpenGLESEnvironment constructor config egl fail"},
    {E, "opengles environment has not beed readied"},
    {E, "test velmora guide filter process fail res:-11"},
};

struct FaultCase {
    const char* name;
    std::function<void()> inject;
    const char* faultedFunction;  // must have been reached
    int status;
    std::vector<Record> records;  // each written exactly once
    bool noContext;               // the call also writes kNoContextRecords
};

const std::vector<FaultCase>& faultCases() {
    static const std::vector<FaultCase> cases = {
        // EGL
        {"no display", [] { fault::failEveryDisplay(EGL_BAD_ALLOC); }, "eglGetDisplay",
         -11, {{E, "eglGetDisplay fail error:"}}, true},
        {"initialisation fails", [] { fault::failCall("eglInitialize", EGL_NOT_INITIALIZED, 0, -1); },
         "eglInitialize", -11, {{E, "eglInitialize fail error:"}}, true},
        {"configless context fails, surfaceless serves",
         [] { fault::failCall("eglCreateContext", EGL_BAD_MATCH); }, "eglCreateContext", 0,
         {{W, "create context error:"}, {W, "fail, need to init surfaceless context"}},
         false},
        {"two strategies fail, pbuffer serves",
         [] { fault::failCall("eglCreateContext", EGL_BAD_MATCH, 0, 2); }, "eglCreateContext", 0,
         {{W, "fail, need to init surfaceless context"}, {W, "fail, need to init pbuffer context"}},
         false},
        {"no strategy gets a context",
         [] { fault::failCall("eglCreateContext", EGL_BAD_ALLOC, 0, -1); }, "eglCreateContext",
         -11, {{E, "create pbuffer context fail error:"}, {E, "config egl fail error:"}}, true},
        {"make-current fails once",
         [] { fault::failCall("eglMakeCurrent", EGL_BAD_ACCESS); }, "eglMakeCurrent", 0,
         {{E, "eglMakeCurrent fail"}}, false},
        {"make-current fails for every strategy",
         [] { fault::failCall("eglMakeCurrent", EGL_BAD_ACCESS, 0, 3); }, "eglMakeCurrent", -11,
         {{E, "config egl fail error:"}}, true},
        {"no context extensions, pbuffer serves", [] { fault::overrideEglExtensions(""); },
         "eglQueryString", 0,
         {{W, "EGL_KHR_no_config_context not supported"},
          {W, "EGL_KHR_create_context not supported"}},
         false},
        {"pbuffer strategy finds no config",
         [] {
             fault::overrideEglExtensions("");
             fault::failCall("eglChooseConfig", 0, 0, -1);
         },
         "eglChooseConfig", -11, {{E, "get config fail error:"}}, true},
        {"pbuffer surface fails",
         [] {
             fault::overrideEglExtensions("");
             fault::failCall("eglCreatePbufferSurface", EGL_BAD_ALLOC);
         },
         "eglCreatePbufferSurface", -11, {{E, "create pbuffer rgb read surface fail error:"}},
         true},
        // GL
        {"glCreateShader gives 0", [] { fault::failCall("glCreateShader"); }, "glCreateShader",
         -11,
         {{E, "loadShader glCreateShader fail"}, {E, "test velmora create nondivide program_1 fail"}},
         false},
        {"glCreateProgram gives 0 for a quad pass",
         [] { fault::failCall("glCreateProgram", 0, 1); }, "glCreateProgram", -11, {}, false},
        {"compute shader does not compile", [] { fault::failCall("glShaderSource"); },
         "glShaderSource", -11,
         {{E, "test velmora error compiling shader:"},
          {E, "test velmora create nondivide program_1 fail"}},
         false},
        {"compute program does not link", [] { fault::failCall("glLinkProgram"); },
         "glLinkProgram", -11,
         {{E, "test velmora create compute program error info:"},
          {E, "test velmora create nondivide program_1 fail"}},
         false},
        {"quad program does not link", [] { fault::failCall("glLinkProgram", 0, 3); },
         "glLinkProgram", -11, {{E, "test velmora error linking program:"}}, false},
        {"incomplete framebuffer",
         [] { fault::failCall("glCheckFramebufferStatus", GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT, 4); },
         "glCheckFramebufferStatus", -11, {{E, "test velmora create fbo fail"}}, false},
        {"GL error at read-back", [] { fault::failCall("glReadPixels", GL_OUT_OF_MEMORY); },
         "glReadPixels", -11, {{E, "test velmora read back fail gl error 0x505"}}, false},
    };
    return cases;
}

struct Call {
    Call()
        : input(fullSizeLayout(kSrcWidth, kSrcHeight), 0),
          guide(guideLayout(kSmallWidth, kSmallHeight), 0),
          output(fullSizeLayout(kSrcWidth, kSrcHeight), velmora_reliability::kTailBytes) {
        input.fillPattern(3);
        guide.fillPattern(4);
    }
    int run() {
        return guideFilterGpu(input.data(), guide.data(), output.data(), kSrcHeight, kSrcWidth,
                              kSmallHeight, kSmallWidth);
    }
    TestImage input, guide, output;
};

class InjectedFaults : public ::testing::Test {
protected:
    void TearDown() override { fault::reset(); }
};

TEST_F(InjectedFaults, EveryFailurePointEndsCleanly) {
    fault::reset();
    Call undisturbed;
    ASSERT_EQ(undisturbed.run(), 0);
    const std::vector<unsigned char> expected = undisturbed.output.pixels();

    for (const FaultCase& c : faultCases()) {
        SCOPED_TRACE(c.name);
        fault::reset();
        c.inject();
        velmora_test::LogCapture capture;
        Call call;

        EXPECT_EQ(call.run(), c.status);

        EXPECT_GT(fault::calls(c.faultedFunction), 0) << "the fault was not reached";
        EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
        EXPECT_EQ(fault::liveGlObjects().total(), 0) << fault::describe(fault::liveGlObjects());
        std::vector<Record> records = c.records;
        if (c.noContext) {
            records.insert(records.end(), std::begin(kNoContextRecords),
                           std::end(kNoContextRecords));
            EXPECT_EQ(fault::createdGlObjects().total(), 0);
        }
        for (const Record& r : records)
            EXPECT_EQ(capture.count(r.text, r.priority), 1) << r.text << "\n" << capture.dump();
        if (c.status == 0) {
            EXPECT_EQ(call.output.pixels(), expected);
            EXPECT_TRUE(call.output.outsidePixelsUntouched());
        } else {
            EXPECT_TRUE(call.output.allSentinel());
            EXPECT_EQ(capture.count("test velmora guide filter process fail res:-11", E), 1);
        }
    }
}

// The pipeline waits for the GPU only inside glReadPixels; the runtime's own
// wait (commandFinish, finish) is the library's fence wait.
TEST_F(InjectedFaults, FailedFenceWaitReturnsMinus12AndKeepsNoFence) {
    const struct {
        const char* name;
        std::function<void()> inject;
        const char* record;
    } cases[] = {
        {"wait fails", [] { fault::failCall("glClientWaitSync", GL_WAIT_FAILED); },
         "GL_WAIT_FAILED gl error:"},
        {"no fence", [] { fault::failCall("glFenceSync"); }, "GL_WAIT_FAILED gl error:"},
        {"status query fails while polling",
         [] {
             fault::failCall("glClientWaitSync", GL_TIMEOUT_EXPIRED);
             fault::failCall("glGetSynciv", 0, 0, -1);
         },
         "GL_SYNC_STATUS query fail gl error:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fault::reset();
        velmora::OpenGLESRuntime runtime(nullptr, EGPU_PRECISION_HIGH, true, false);
        ASSERT_TRUE(runtime.isRuntimeAvaliable());
        c.inject();
        velmora_test::LogCapture capture;
        EXPECT_EQ(runtime.commandFinish(), -12);
        EXPECT_EQ(capture.count(c.record, E), 1) << capture.dump();
        EXPECT_EQ(fault::liveGlObjects().syncs, 0);
        runtime.release();
        EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
    }
}

}  // namespace
