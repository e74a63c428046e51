// A process that names no EGL platform and no window system (this program runs
// with EGL_PLATFORM, DISPLAY and WAYLAND_DISPLAY unset): Mesa's default display
// then belongs to a window system that is not there and does not initialise,
// and the library must fall back on a headless platform display by itself.

#include <gtest/gtest.h>

#include <EGL/egl.h>
#include <GLES3/gl31.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "algorithm/velmora_gpu_handle.h"
#include "algorithm/velmora_gpu_image.h"
#include "algorithm/velmora_gpu_session.h"
#include "cpu_guided_filter.h"
#include "../algorithm/guide_filter/filter_test_images.h"
#include "byte_difference.h"
#include "host_context.h"
#include "log_capture.h"
#include "runtime/opengles/opengles_environment.h"
#include "runtime/opengles/opengles_runtime.h"

using velmora::OpenGLESEnvironment;
using velmora_test::Pattern;
using velmora_test::RgbImage;

namespace {

// The filter's tolerance against its model (guide_filter_gpu_test.cpp explains it).
constexpr int kMaxStep = 3;

// A capture belongs to each test's own fixture object, so a failure message dumps the log of that
// test and not of an earlier one.
class HeadlessDisplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A variable set to an empty string fails here as well, since getenv returns null only for
        // one that is unset. A fatal failure in SetUp makes gtest skip the test body.
        for (const char* name : {"EGL_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
            ASSERT_EQ(std::getenv(name), nullptr) << name << " must be unset for this test";
    }
    velmora_test::LogCapture capture;
};

TEST_F(HeadlessDisplayTest, EnvironmentComesUpOnAHeadlessPlatformDisplay) {
    OpenGLESEnvironment environment;
    ASSERT_TRUE(environment.isOpenglesEnvironmentAvaliable()) << capture.dump();
    const std::string platform = environment.getDisplayPlatform();
    const std::vector<std::string> headless = {"device", "software device", "surfaceless"};
    // Which of the three is taken depends on the machine's EGL, so the test accepts each of them
    // and prints the name when it is none of these.
    EXPECT_NE(std::find(headless.begin(), headless.end(), platform), headless.end()) << platform;
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    // glGetString returns null when no context is current, so this also shows that the environment
    // left its context bound to this thread. It must be fatal because strncmp reads the string
    // next.
    ASSERT_NE(version, nullptr);
    // The 12 characters end after the dot, so "OpenGL ES 3.1" and "OpenGL ES 3.2" pass, while
    // "OpenGL ES 2.0" differs at the eleventh.
    EXPECT_EQ(std::strncmp(version, "OpenGL ES 3.", 12), 0) << version;
}

// The runtime (and so velmora-info and the Python module) tells the same.
TEST_F(HeadlessDisplayTest, RuntimeTellsWhichDisplayItTook) {
    std::string fromEnvironment;
    {
        // The inner scope destroys this environment before the runtime is constructed, so the
        // runtime has to find its display anew instead of joining one still in use.
        OpenGLESEnvironment environment;
        fromEnvironment = environment.getDisplayPlatform();
    }
    velmora::OpenGLESRuntime runtime(nullptr, EGPU_PRECISION_HIGH, true, false);
    ASSERT_TRUE(runtime.isRuntimeAvaliable());
    EXPECT_EQ(runtime.getDisplayPlatform(), fromEnvironment);
    runtime.release();
}

// Terminated when the library initialised it; left as it was when the host did.
TEST_F(HeadlessDisplayTest, TerminatesOnlyTheHeadlessDisplayItInitialised) {
    EGLDisplay display = EGL_NO_DISPLAY;
    {
        OpenGLESEnvironment environment;
        ASSERT_TRUE(environment.isOpenglesEnvironmentAvaliable());
        display = environment.getEGLDisplay();
        EXPECT_TRUE(velmora_test::displayInitialised(display));
    }
    // An EGLDisplay handle stays valid after eglTerminate, which is why it can be queried here and
    // initialised again below.
    EXPECT_FALSE(velmora_test::displayInitialised(display));

    ASSERT_EQ(eglInitialize(display, nullptr, nullptr), EGL_TRUE);  // now the host's
    {
        OpenGLESEnvironment environment;
        ASSERT_TRUE(environment.isOpenglesEnvironmentAvaliable());
        // Without the same handle, the check after this scope would look at a display the
        // environment never used.
        EXPECT_EQ(environment.getEGLDisplay(), display);
    }
    EXPECT_TRUE(velmora_test::displayInitialised(display));
    // Balances the eglInitialize above, so that the next test in this process doesn't start with a
    // display already initialised.
    eglTerminate(display);
}

struct Images {
    RgbImage input, guide;
};

// Input and guide share the pattern and the seed 5, so that the guide belongs to the input's
// content.
Images testImages(int width, int height, int smallWidth, int smallHeight) {
    const int alignment = velmora_test::imageAlignment(width, height);
    return {velmora_test::patternImage(Pattern::kTexture, width, height, alignment, 5),
            velmora_test::guideFor(Pattern::kTexture, smallWidth, smallHeight, 5)};
}

TEST_F(HeadlessDisplayTest, ExtendedCallMatchesTheModel) {
    // Both axes shrink by the whole ratio 4: 96 to 24 and 64 to 16.
    constexpr int kWidth = 96, kHeight = 64, kSmallWidth = 24, kSmallHeight = 16;
    const Images images = testImages(kWidth, kHeight, kSmallWidth, kSmallHeight);
    RgbImage output = velmora_test::blankImage(kWidth, kHeight, 4, velmora_test::kSentinel);
    const GuideFilterGpuImage in = {const_cast<unsigned char*>(images.input.data()), kWidth,
                                    kHeight, static_cast<int>(images.input.pitch),
                                    GUIDE_FILTER_GPU_RGB8};
    const GuideFilterGpuImage small = {const_cast<unsigned char*>(images.guide.data()),
                                       kSmallWidth, kSmallHeight,
                                       static_cast<int>(images.guide.pitch), GUIDE_FILTER_GPU_RGB8};
    const GuideFilterGpuImage out = {output.data(), kWidth, kHeight,
                                     static_cast<int>(output.pitch), GUIDE_FILTER_GPU_RGB8};
    // The 1.0f must stay equal to the one given to cpuGuidedFilter below, or the two results
    // aren't comparable.
    const GuideFilterGpuOptions options = {sizeof(GuideFilterGpuOptions), 1.0f,
                                           GUIDE_FILTER_GPU_MODEL_PER_CHANNEL, 0, 0, 0, 0.0f};
    ASSERT_EQ(guideFilterGpuEx(&in, &small, &out, &options), 0)
        << guideFilterGpuLastError() << capture.dump();
    // The model is given widths but no pitch. At 96 and 24 pixels a row takes 288 and 72 bytes,
    // both multiples of 4, so 4-byte alignment adds no padding.
    const std::vector<unsigned char> expected = velmora_test::cpuGuidedFilter(
        {images.input.data(), images.guide.data(), kWidth, kHeight, kSmallWidth, kSmallHeight,
         1.0f, velmora_test::MeanStorage::kFloat32});
    // With a bound of 3, an expected byte of 100 may come out as 97 to 103.
    EXPECT_LE(velmora_test::compareRgb(output, expected).max, kMaxStep);
}

TEST_F(HeadlessDisplayTest, SessionGivesTheOneShotCallsBytes) {
    constexpr int kWidth = 80, kHeight = 60, kSmallWidth = 20, kSmallHeight = 15;
    const Images images = testImages(kWidth, kHeight, kSmallWidth, kSmallHeight);
    const int alignment = velmora_test::imageAlignment(kWidth, kHeight);
    RgbImage oneShot = velmora_test::blankImage(kWidth, kHeight, alignment, 0);
    RgbImage framed = velmora_test::blankImage(kWidth, kHeight, alignment, 0);
    // Heights come before widths in this call and in the session's, the reverse of testImages and
    // blankImage. All are ints, so a swapped pair would still compile.
    ASSERT_EQ(guideFilterGpu(images.input.data(), images.guide.data(), oneShot.data(), kHeight,
                             kWidth, kSmallHeight, kSmallWidth),
              0)
        << capture.dump();
    GuideFilterGpuSession* session = nullptr;
    ASSERT_EQ(guideFilterGpuSessionCreate(&session), 0) << capture.dump();
    // Not fatal, so that the session is still destroyed when the frame fails.
    EXPECT_EQ(guideFilterGpuSessionProcess(session, images.input.data(), images.guide.data(),
                                           framed.data(), kHeight, kWidth, kSmallHeight,
                                           kSmallWidth),
              0);
    EXPECT_EQ(guideFilterGpuSessionDestroy(session), 0);
    // The images are compared within the session's bound, not for equality. Both live in host
    // memory, so they outlast the session.
    EXPECT_TRUE(velmora_test::withinSessionBound(framed.bytes, oneShot.bytes));
}

}  // namespace
