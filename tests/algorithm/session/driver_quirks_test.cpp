// Driver quirks as fields: a session's open writes the active ones in one
// debug record, and an override turns one on where the driver does not need
// it (the Arm GPUs' eps over llvmpipe), for the sessions and calls set up
// after it, with the bytes that quirk's eps gives.

#include <android/log.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "algorithm/guide_filter/capabilities/driver_quirks.h"
#include "algorithm/velmora_gpu_handle.h"
#include "algorithm/velmora_gpu_image.h"
#include "algorithm/velmora_gpu_session.h"
#include "log_capture.h"
#include "session_frame.h"

using velmora_test::Frame;
using velmora_test::Sizes;

namespace {

// Compares output bytes and captured log records of sessions opened before and after
// overrideDriverQuirk. sessionFrame runs a frame through a session with or without explicit
// options, so a plain frame under the override can be held against one that asks for eps 30
// outright. An override has to precede the open it is meant to affect, because a session keeps the
// quirks it was opened with.
const Sizes kSizes = {120, 90, 40, 30};

// Every override back to what the driver is found to do.
class DriverQuirks : public ::testing::Test {
protected:
    // Overrides outlive the test that sets them, and gtest calls TearDown even when an ASSERT has
    // left the body early, so they do not leak into the next test. -1 withdraws an override, while
    // 1 and 0 force the quirk on and off.
    void TearDown() override {
        EXPECT_EQ(velmora::overrideDriverQuirk("armEps", -1), 0);
        EXPECT_EQ(velmora::overrideDriverQuirk("halfFloatsTruncate", -1), 0);
    }
    velmora_test::LogCapture capture;
};

// The session frame of `frame` with `options` (null: the plain call).
std::vector<unsigned char> sessionFrame(GuideFilterGpuSession* session, const Frame& frame,
                                        const GuideFilterGpuOptions* options) {
    std::vector<unsigned char> output = frame.blankOutput();
    const Sizes& s = frame.sizes;
    const int pitch = static_cast<int>(frame.input.pitch);
    int status = 0;
    if (options == nullptr) {
        status = frame.run(session, output);
    } else {
        const GuideFilterGpuImage in = {const_cast<unsigned char*>(frame.input.data()),
                                        s.srcWidth, s.srcHeight, pitch, GUIDE_FILTER_GPU_RGB8};
        const GuideFilterGpuImage guide = {const_cast<unsigned char*>(frame.guide.data()),
                                           s.smallWidth, s.smallHeight,
                                           static_cast<int>(frame.guide.pitch),
                                           GUIDE_FILTER_GPU_RGB8};
        const GuideFilterGpuImage out = {output.data(), s.srcWidth, s.srcHeight, pitch,
                                         GUIDE_FILTER_GPU_RGB8};
        status = guideFilterGpuSessionProcessEx(session, &in, &guide, &out, options);
    }
    // EXPECT rather than ASSERT, since ASSERT needs a function returning void; after a failure the
    // caller still gets the buffer.
    EXPECT_EQ(status, 0) << guideFilterGpuLastError();
    return output;
}

TEST_F(DriverQuirks, AnOverrideTurnsTheArmEpsOnOverThisDriver) {
    const Frame frame(kSizes);
    const GuideFilterGpuOptions eps30 = {sizeof(GuideFilterGpuOptions), 30.0f,
                                         GUIDE_FILTER_GPU_MODEL_PER_CHANNEL, 0, 0, 0, 0.0f};
    GuideFilterGpuSession* before = nullptr;
    ASSERT_EQ(guideFilterGpuSessionCreate(&before), 0);
    const std::vector<unsigned char> found = sessionFrame(before, frame, nullptr);
    // Same session and pixels as the plain frame, so a difference comes from the options. If the
    // two were equal, the comparisons below could not tell whether the override took effect.
    const std::vector<unsigned char> withEps30 = sessionFrame(before, frame, &eps30);
    ASSERT_NE(found, withEps30);  // the fixture tells the two eps apart

    ASSERT_EQ(velmora::overrideDriverQuirk("armEps", 1), 0);
    GuideFilterGpuSession* after = nullptr;
    ASSERT_EQ(guideFilterGpuSessionCreate(&after), 0);
    EXPECT_TRUE(capture.contains("guide filter session open driver quirks: ", ANDROID_LOG_DEBUG));
    // The first open was captured too, so the prefix alone matches its record as well; the name
    // armEps is what ties the log to the override.
    EXPECT_TRUE(capture.contains("armEps", ANDROID_LOG_DEBUG)) << capture.dump();
    EXPECT_EQ(sessionFrame(after, frame, nullptr), withEps30);
    // A session opened before keeps what it found.
    EXPECT_EQ(sessionFrame(before, frame, nullptr), found);

    // guideFilterGpu sets its context up after the override too.
    std::vector<unsigned char> plain = frame.blankOutput();
    std::vector<unsigned char> explicit30 = frame.blankOutput();
    const Sizes& s = frame.sizes;
    // Heights come before widths here, the reverse of GuideFilterGpuImage, and a swap would still
    // compile. The one-shot calls stay after the last session frame: session_equality_test.cpp
    // notes that guideFilterGpu terminates the process's EGL display.
    ASSERT_EQ(guideFilterGpu(frame.input.data(), frame.guide.data(), plain.data(), s.srcHeight,
                             s.srcWidth, s.smallHeight, s.smallWidth),
              0);
    const int pitch = static_cast<int>(frame.input.pitch);
    const GuideFilterGpuImage in = {const_cast<unsigned char*>(frame.input.data()), s.srcWidth,
                                    s.srcHeight, pitch, GUIDE_FILTER_GPU_RGB8};
    const GuideFilterGpuImage guide = {const_cast<unsigned char*>(frame.guide.data()),
                                       s.smallWidth, s.smallHeight,
                                       static_cast<int>(frame.guide.pitch), GUIDE_FILTER_GPU_RGB8};
    const GuideFilterGpuImage out = {explicit30.data(), s.srcWidth, s.srcHeight, pitch,
                                     GUIDE_FILTER_GPU_RGB8};
    ASSERT_EQ(guideFilterGpuEx(&in, &guide, &out, &eps30), 0);
    EXPECT_EQ(plain, explicit30);

    EXPECT_EQ(guideFilterGpuSessionDestroy(after), 0);
    EXPECT_EQ(guideFilterGpuSessionDestroy(before), 0);
}

TEST_F(DriverQuirks, TheOpenRecordNamesTheActiveOnesAndAnUnknownNameIsRefused) {
    // 0 forces this quirk off even where the driver has it, so the record can read none; armEps is
    // left as found, so the test expects a driver without it.
    ASSERT_EQ(velmora::overrideDriverQuirk("halfFloatsTruncate", 0), 0);
    GuideFilterGpuSession* session = nullptr;
    ASSERT_EQ(guideFilterGpuSessionCreate(&session), 0);
    EXPECT_TRUE(capture.contains("guide filter session open driver quirks: none",
                                 ANDROID_LOG_DEBUG))
        << capture.dump();
    EXPECT_EQ(guideFilterGpuSessionDestroy(session), 0);

    EXPECT_EQ(velmora::overrideDriverQuirk("roundsHalves", 1), GUIDE_FILTER_GPU_INVALID_ARGUMENT);
    // The whole text is compared, including the known names and their order, so adding a quirk to
    // that list changes this expectation.
    EXPECT_STREQ(guideFilterGpuLastError(),
                 "overrideDriverQuirk: roundsHalves is no driver quirk (halfFloatsTruncate, "
                 "armEps)");
}

}  // namespace
