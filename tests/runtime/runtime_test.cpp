/*
 * Follows a runtime through its life: brought up with or without a usable display, asked for its
 * GPU type, shader version and compute limits, made to wait for the GPU, then released and asked
 * again. Each test builds its own runtime, because the fault layer has to be set up before the
 * constructor runs. Release and delete are separate steps, and several checks fall between them:
 * some answers survive the release, while the limit getters then only log an error.
 */
#include <android/log.h>
#include <gtest/gtest.h>

#include <EGL/egl.h>
#include <GLES3/gl31.h>

#include <cctype>
#include <string>

#include "common/velmora_log.h"
#include "gl_fault.h"
#include "log_capture.h"
#include "runtime/opengles/opengles_runtime.h"

namespace fault = velmora_test::fault;
using velmora::OpenGLESRuntime;
using velmora_test::LogCapture;

namespace {

// Error records of the runtime: "File: <file>, Func: <func>() Line: <n>--- <message>".
int countErrors(const LogCapture& capture, const std::string& func, const std::string& message) {
    // The function name is part of the prefix, so the same message logged by another function is
    // not counted.
    const std::string head =
        "File: runtime/opengles/opengles_runtime.cpp, Func: " + func + "() Line: ";
    int n = 0;
    for (const auto& r : capture.records()) {
        if (r.priority != ANDROID_LOG_ERROR || r.tag != "VELMORA") continue;
        if (r.text.compare(0, head.size(), head) != 0) continue;
        size_t at = head.size();
        while (at < r.text.size() && std::isdigit(static_cast<unsigned char>(r.text[at]))) ++at;
        // Needs at least one digit after the prefix, and the whole remaining text must equal the
        // message; a longer message that merely begins with it does not count.
        if (at > head.size() && r.text.substr(at) == "--- " + message) ++n;
    }
    return n;
}

class RuntimeTest : public ::testing::Test {
protected:
    void SetUp() override { fault::reset(); }
    void TearDown() override {
        fault::reset();
        velmora::setLogLevel(velmora::LOG_LEVEL_DEBUG);
    }
    // The caller owns the result and calls release() before delete, which lets a test look at the
    // released state in between.
    static OpenGLESRuntime* makeRuntime() {
        return new OpenGLESRuntime(nullptr, EGPU_PRECISION_HIGH, true, false);
    }
    LogCapture capture;
};

struct VendorCase {
    const char* vendor;  // nullptr: glGetString(GL_VENDOR) gives no text
    int type;            // 0 Adreno, 1 Arm, 2 other
};

TEST_F(RuntimeTest, ClassifiesTheGpuByVendorText) {
    // The match is by substring and depends on case: "arm" and "qualcomm" count as other. When
    // both names occur ARM wins, whichever comes first. Empty and missing text also give 2.
    const VendorCase cases[] = {
        {"ARM", 1},          {"Qualcomm", 0},     {"ARM and Qualcomm", 1}, {"Qualcomm ARM", 1},
        {"arm", 2},          {"qualcomm", 2},     {"Mesa/X.org", 2},       {"Imagination", 2},
        {"", 2},             {nullptr, 2},
    };
    for (const VendorCase& c : cases) {
        SCOPED_TRACE(c.vendor ? c.vendor : "(null)");
        fault::reset();
        // Set before the runtime is built, since the constructor already classifies the GPU.
        fault::overrideGlVendor(c.vendor);
        OpenGLESRuntime* runtime = makeRuntime();
        ASSERT_TRUE(runtime->isRuntimeAvaliable());
        EXPECT_EQ(runtime->isAdrenoPlatform(), c.type == 0);
        EXPECT_EQ(runtime->isArmPlatform(), c.type == 1);
        EXPECT_EQ(runtime->parseGpuType(), c.type);
        runtime->release();
        delete runtime;
    }
}

TEST_F(RuntimeTest, ReadyRuntimeHasAContextAndTheShaderVersion) {
    OpenGLESRuntime* runtime = makeRuntime();
    ASSERT_TRUE(runtime->isRuntimeAvaliable()) << capture.dump();
    EXPECT_TRUE(capture.records().empty()) << capture.dump();
    EXPECT_NE(eglGetCurrentContext(), EGL_NO_CONTEXT);
    EXPECT_EQ(runtime->getShaderVersion(), "#version 310 es\n");
    // 15 visible characters and the newline, which lets a shader body follow the line directly.
    EXPECT_EQ(runtime->getShaderVersion().size(), 16u);
    // The getter returns a reference into the runtime, so it must not be used after the delete.
    EXPECT_EQ(&runtime->getShaderVersion(), &runtime->getShaderVersion());  // not a copy
    EXPECT_FALSE(runtime->isArmPlatform());  // Mesa's own vendor text
    EXPECT_FALSE(runtime->isAdrenoPlatform());

    runtime->release();
    EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
    // Released: the values stay; without a context there is no vendor text to classify.
    EXPECT_TRUE(runtime->isRuntimeAvaliable());
    EXPECT_EQ(runtime->getShaderVersion(), "#version 310 es\n");
    EXPECT_EQ(runtime->parseGpuType(), 2);
    // Restarts the call counts, so the zeros below speak for the second release alone: it must not
    // touch EGL again.
    fault::reset();
    runtime->release();
    for (const char* fn : {"eglMakeCurrent", "eglDestroyContext", "eglTerminate"})
        EXPECT_EQ(fault::calls(fn), 0) << fn;
    delete runtime;
}

TEST_F(RuntimeTest, UnavailableRuntimeRecordsWhyAndStillReleases) {
    // At level 4 an error record still gets through, at level 5 it does not.
    const struct {
        int level;
        int records;
    } cases[] = {{4, 1}, {5, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        fault::reset();
        // Must be armed before makeRuntime, as the display is opened during construction.
        fault::failEveryDisplay();
        velmora::setLogLevel(c.level);
        capture.clear();
        OpenGLESRuntime* runtime = makeRuntime();
        EXPECT_FALSE(runtime->isRuntimeAvaliable());
        EXPECT_FALSE(runtime->isArmPlatform());
        EXPECT_FALSE(runtime->isAdrenoPlatform());
        EXPECT_TRUE(runtime->getShaderVersion().empty());
        EXPECT_EQ(countErrors(capture, "OpenGLESRuntime", "opengles environment has not beed readied"),
                  c.records)
            << capture.dump();
        EXPECT_EQ(fault::calls("glGetString"), 0);  // no context, nothing classified
        // The limits were never read: the getters hand out zeros, not garbage.
        int x = -1, y = -1, z = -1, invocations = -1;
        runtime->getMaxWorkgroupCount(&x, &y, &z);
        // The OR is 0 only when all three are 0. Each starts at -1, so a getter that wrote nothing
        // would fail here.
        EXPECT_EQ(x | y | z, 0);
        runtime->geMaxWorkGroupInvocations(&invocations);
        EXPECT_EQ(invocations, 0);

        runtime->release();
        capture.clear();
        // Back to a level that lets errors through, otherwise the level 5 case could not see the
        // next record. An unavailable runtime answers with zeros; a released one logs an error
        // instead.
        velmora::setLogLevel(velmora::LOG_LEVEL_DEBUG);
        runtime->geMaxWorkGroupInvocations(&invocations);
        EXPECT_EQ(countErrors(capture, "geMaxWorkGroupInvocations", "opengles environment is nullptr"),
                  1);
        delete runtime;
    }
}

TEST_F(RuntimeTest, LimitGettersCopyTheStoredLimits) {
    OpenGLESRuntime* runtime = makeRuntime();
    ASSERT_TRUE(runtime->isRuntimeAvaliable());
    GLint count[3], size[3], invocations = 0;
    // Reads the limits straight from GL as the reference, which works only while the runtime's
    // context is current, so it comes before the release.
    for (GLuint i = 0; i < 3; ++i) {
        glGetIntegeri_v(GL_MAX_COMPUTE_WORK_GROUP_COUNT, i, &count[i]);
        glGetIntegeri_v(GL_MAX_COMPUTE_WORK_GROUP_SIZE, i, &size[i]);
    }
    glGetIntegerv(GL_MAX_COMPUTE_WORK_GROUP_INVOCATIONS, &invocations);

    // No real limit is negative, so -7 left in a variable means that it was not written.
    const int kUntouched = -7;
    int x = kUntouched, y = kUntouched, z = kUntouched, n = kUntouched;
    fault::reset();
    runtime->getMaxWorkgroupSize(&x, &y, &z);
    EXPECT_EQ(x, size[0]);
    EXPECT_EQ(y, size[1]);
    EXPECT_EQ(z, size[2]);
    runtime->getMaxWorkgroupCount(&x, &y, &z);
    EXPECT_EQ(x, count[0]);
    EXPECT_EQ(y, count[1]);
    EXPECT_EQ(z, count[2]);
    runtime->geMaxWorkGroupInvocations(&n);
    EXPECT_EQ(n, invocations);

    // Null out-pointers are skipped, the others still written.
    x = y = z = kUntouched;
    runtime->getMaxWorkgroupSize(&x, nullptr, &z);
    EXPECT_EQ(x, size[0]);
    EXPECT_EQ(z, size[2]);
    y = kUntouched;
    runtime->getMaxWorkgroupCount(nullptr, &y, nullptr);
    EXPECT_EQ(y, count[1]);
    runtime->getMaxWorkgroupSize(nullptr, nullptr, nullptr);
    runtime->geMaxWorkGroupInvocations(nullptr);
    EXPECT_TRUE(capture.records().empty()) << capture.dump();

    runtime->release();
    // After release the getters must leave their outputs alone, so a caller that ignores the log
    // keeps its old values.
    x = y = z = n = kUntouched;
    capture.clear();
    runtime->getMaxWorkgroupSize(&x, &y, &z);
    runtime->getMaxWorkgroupCount(&x, &y, &z);
    runtime->geMaxWorkGroupInvocations(&n);
    for (int v : {x, y, z, n}) EXPECT_EQ(v, kUntouched);
    for (const char* func : {"getMaxWorkgroupSize", "getMaxWorkgroupCount", "geMaxWorkGroupInvocations"})
        EXPECT_EQ(countErrors(capture, func, "opengles environment is nullptr"), 1) << func;
    // Three records in total: one for each getter and nothing from the release itself.
    EXPECT_EQ(capture.records().size(), 3u) << capture.dump();
    delete runtime;
}

TEST_F(RuntimeTest, FixedAnswersTouchNothing) {
    OpenGLESRuntime* runtime = makeRuntime();
    ASSERT_TRUE(runtime->isRuntimeAvaliable());
    const std::string a = "a", b = "b", c = "c";
    // An arbitrary marker: createProgram answers 0 without writing the name, so a 0 result says
    // nothing about the name.
    GLuint program = 12345;
    char host[4] = {};
    EXPECT_EQ(runtime->createProgram(a, b, c, &program), 0);
    EXPECT_EQ(program, 12345u);
    EXPECT_EQ(runtime->allocDeviceBuffer(1024), nullptr);
    EXPECT_EQ(runtime->insertProgramMap(a, b, c), 0);
    EXPECT_EQ(runtime->copyHostToDeviceBuffer(nullptr, host, 4), 0);
    EXPECT_EQ(runtime->copyDeviceBufferToHost(host, nullptr, 4), 0);
    // Restarts the object counts so that only the two calls below are measured.
    fault::reset();
    runtime->commandBegin();
    runtime->flushCacheFile();
    EXPECT_EQ(fault::createdGlObjects().total(), 0);
    EXPECT_TRUE(capture.records().empty()) << capture.dump();
    runtime->release();
    delete runtime;
}

TEST_F(RuntimeTest, FinishWaitsOnAFenceOfItsOwn) {
    OpenGLESRuntime* runtime = makeRuntime();
    ASSERT_TRUE(runtime->isRuntimeAvaliable());
    fault::reset();
    EXPECT_EQ(runtime->commandFinish(), 0);
    EXPECT_EQ(runtime->finish(), 0);
    // One fence for each of the two calls, and none left alive: the fence is deleted once the wait
    // is over.
    EXPECT_EQ(fault::createdGlObjects().syncs, 2);
    EXPECT_EQ(fault::liveGlObjects().syncs, 0);

    // Fails the next two waits, one for each call below. Both must report -12 and still delete
    // their fence.
    fault::failCall("glClientWaitSync", GL_WAIT_FAILED, 0, 2);
    EXPECT_EQ(runtime->commandFinish(), -12);
    EXPECT_EQ(runtime->finish(), -12);
    EXPECT_EQ(fault::liveGlObjects().syncs, 0);
    runtime->release();
    delete runtime;
}

}  // namespace
