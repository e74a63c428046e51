// The library's users of the default display: it is initialised only when
// nobody has, and terminated only by the library's last user of a display the
// library initialised.

#include <gtest/gtest.h>

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl31.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "common/velmora_log.h"
#include "gl_fault.h"
#include "host_context.h"
#include "log_capture.h"
#include "runtime/opengles/opengles_environment.h"
#include "runtime/opengles/opengles_runtime.h"

namespace fault = velmora_test::fault;
using velmora::OpenGLESEnvironment;

namespace {

EGLDisplay defaultDisplay() { return eglGetDisplay(EGL_DEFAULT_DISPLAY); }

class DisplayOwnerTest : public ::testing::Test {
protected:
    void SetUp() override { fault::reset(); }
    void TearDown() override { fault::reset(); }
    velmora_test::LogCapture capture;
};

struct SharingCase {
    const char* name;
    bool hostInitialised;  // the host initialised the display before the library
};

TEST_F(DisplayOwnerTest, LastOwnUserTerminatesOnlyWhatTheLibraryInitialised) {
    const SharingCase cases[] = {{"library alone", false}, {"host's display", true}};
    for (const SharingCase& c : cases) {
        SCOPED_TRACE(c.name);
        const EGLDisplay display = defaultDisplay();
        ASSERT_FALSE(velmora_test::displayInitialised(display));
        if (c.hostInitialised) {
            ASSERT_EQ(eglInitialize(display, nullptr, nullptr), EGL_TRUE);
        }
        fault::reset();
        auto first = std::make_unique<OpenGLESEnvironment>();
        auto second = std::make_unique<OpenGLESEnvironment>();
        ASSERT_TRUE(first->isOpenglesEnvironmentAvaliable());
        ASSERT_TRUE(second->isOpenglesEnvironmentAvaliable());
        EXPECT_EQ(fault::calls("eglInitialize"), c.hostInitialised ? 0 : 1);

        first.reset();  // not the last user: the second keeps its display and context
        EXPECT_TRUE(velmora_test::displayInitialised(display));
        EXPECT_EQ(eglGetCurrentContext(), second->getEGLContext());
        EXPECT_NE(glGetString(GL_VERSION), nullptr);
        EXPECT_EQ(fault::calls("eglTerminate"), 0);

        second.reset();
        EXPECT_EQ(velmora_test::displayInitialised(display), c.hostInitialised);
        EXPECT_EQ(fault::calls("eglTerminate"), c.hostInitialised ? 0 : 1);
        EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
        if (c.hostInitialised) eglTerminate(display);
    }
}

// On a display that outlives it, an environment leaves no surface or context.
TEST_F(DisplayOwnerTest, PbufferEnvironmentFreesItsSurfacesOnTheHostsDisplay) {
    const EGLDisplay display = defaultDisplay();
    ASSERT_EQ(eglInitialize(display, nullptr, nullptr), EGL_TRUE);
    fault::overrideEglExtensions("");  // the pbuffer strategy
    OpenGLESEnvironment env;
    ASSERT_TRUE(env.isOpenglesEnvironmentAvaliable());
    const EGLContext context = eglGetCurrentContext();
    const EGLSurface surfaces[] = {eglGetCurrentSurface(EGL_DRAW), eglGetCurrentSurface(EGL_READ)};
    ASSERT_NE(surfaces[0], EGL_NO_SURFACE);
    env.destroyEgl();
    EXPECT_TRUE(velmora_test::displayInitialised(display));
    EGLint value = 0;
    for (EGLSurface surface : surfaces) {
        EXPECT_EQ(eglQuerySurface(display, surface, EGL_WIDTH, &value), EGL_FALSE);
        EXPECT_EQ(eglGetError(), EGL_BAD_SURFACE);
    }
    EXPECT_EQ(eglQueryContext(display, context, EGL_CONFIG_ID, &value), EGL_FALSE);
    EXPECT_EQ(eglGetError(), EGL_BAD_CONTEXT);
    eglTerminate(display);
}

// A context that could not be made current is not left behind for the display's life.
TEST_F(DisplayOwnerTest, FailedStrategyDestroysItsContext) {
    const EGLDisplay display = defaultDisplay();
    ASSERT_EQ(eglInitialize(display, nullptr, nullptr), EGL_TRUE);
    fault::failCall("eglMakeCurrent");  // the configless context's
    {
        OpenGLESEnvironment env;
        ASSERT_TRUE(env.isOpenglesEnvironmentAvaliable());
        EXPECT_EQ(fault::calls("eglCreateContext"), 2);
        EXPECT_EQ(fault::calls("eglDestroyContext"), 1);
    }
    EXPECT_EQ(fault::calls("eglDestroyContext"), 2);
    eglTerminate(display);
}

// Where the client offers EGL_KHR_display_reference, the driver counts: each
// user initialises and terminates, and the library asks nothing else.
TEST_F(DisplayOwnerTest, ReferenceTrackingClientCountsInTheDriver) {
    fault::addEglClientExtension("EGL_KHR_display_reference");
    {
        OpenGLESEnvironment env;
        ASSERT_TRUE(env.isOpenglesEnvironmentAvaliable()) << capture.dump();
        EXPECT_EQ(fault::calls("eglGetPlatformDisplay"), 1);
        EXPECT_EQ(fault::lastTrackReferences(), EGL_TRUE);
        EXPECT_EQ(fault::calls("eglInitialize"), 1);
        EXPECT_EQ(fault::calls("eglTerminate"), 0);
    }
    EXPECT_EQ(fault::calls("eglTerminate"), 1);

    // Without the extension: the plain default display, as before.
    fault::reset();
    OpenGLESEnvironment env;
    ASSERT_TRUE(env.isOpenglesEnvironmentAvaliable());
    EXPECT_EQ(fault::calls("eglGetPlatformDisplay"), 0);
    EXPECT_EQ(fault::calls("eglGetDisplay"), 1);
}

// Runtimes on several threads at once share the display: none loses it while
// another comes and goes. (Run under ThreadSanitizer too.)
TEST_F(DisplayOwnerTest, ConcurrentRuntimesKeepEachOthersDisplay) {
    velmora::setLogLevel(velmora::LOG_LEVEL_ERROR);
    constexpr int kThreads = 4;
    constexpr int kRounds = 6;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&failures] {
            for (int round = 0; round < kRounds; ++round) {
                velmora::OpenGLESRuntime runtime(nullptr, EGPU_PRECISION_HIGH, true, false);
                const bool usable = runtime.isRuntimeAvaliable() &&
                                    glGetString(GL_VERSION) != nullptr &&
                                    runtime.commandFinish() == 0;
                runtime.release();
                if (!usable || eglGetCurrentContext() != EGL_NO_CONTEXT) ++failures;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    velmora::setLogLevel(velmora::LOG_LEVEL_DEBUG);
    EXPECT_EQ(failures.load(), 0) << capture.dump();
    EXPECT_FALSE(velmora_test::displayInitialised(defaultDisplay()));
    EXPECT_EQ(fault::calls("eglInitialize"), fault::calls("eglTerminate"));
}

}  // namespace
