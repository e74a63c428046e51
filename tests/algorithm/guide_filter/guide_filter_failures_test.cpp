/*
 * Runs the whole guided filter through guideFilterGpu while chosen GL calls fail, formats are
 * refused or arguments are bad, and checks the result code, log, output bytes and GL object
 * counts. Each run builds a patterned input and guide plus an output filled with a sentinel, so
 * any write to the output can be seen. A failed run must return -11, leave the sentinel in place
 * and keep no GL object. Faults are addressed by how many calls of a function to let through, so
 * the tables depend on the order in which the pipeline compiles, checks and draws. Faults are
 * armed after the reset and before the filter runs. Successful fallback paths are compared with
 * another run or with the CPU filter.
 */
#include <GLES3/gl31.h>
#include <android/log.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "algorithm/velmora_gpu_handle.h"
#include "cpu_guided_filter.h"
#include "fault_free_test.h"
#include "filter_test_images.h"
#include "gl_fault.h"
#include "gl_fault_pipeline.h"
#include "log_capture.h"

namespace fault = velmora_test::fault;
using velmora_test::Pattern;
using velmora_test::RgbImage;

namespace {

struct Sizes {
    // Width comes before height here, while guideFilterGpu takes height first; filter() does the
    // swap.
    int srcWidth, srcHeight, smallWidth, smallHeight;
};
// The ratios are 96 / 32 = 3 and 64 / 16 = 4.
const Sizes kWhole = {96, 64, 32, 16};       // compute path, whole-number body
// The ratios are 108 / 48 = 2.25 and 64 / 28, about 2.29, so neither axis divides evenly.
const Sizes kFractional = {108, 64, 48, 28};  // compute path, both axes fractional
// Both sizes are equal, so there is nothing to scale down.
const Sizes kCopy = {64, 48, 64, 48};        // copy path

struct Images {
    RgbImage input, guide, output;
};

Images imagesFor(const Sizes& s) {
    Images images;
    // Input and output share one alignment and so one pitch, as the filter is given sizes only and
    // no pitch.
    const int alignment = velmora_test::imageAlignment(s.srcWidth, s.srcHeight);
    images.input = velmora_test::patternImage(Pattern::kTexture, s.srcWidth, s.srcHeight,
                                              alignment, 3);
    images.guide = velmora_test::guideFor(Pattern::kTexture, s.smallWidth, s.smallHeight, 3);
    images.output = velmora_test::blankImage(s.srcWidth, s.srcHeight, alignment,
                                             velmora_test::kSentinel);
    return images;
}

int filter(Images& images, const Sizes& s) {
    return guideFilterGpu(images.input.data(), images.guide.data(), images.output.data(),
                          s.srcHeight, s.srcWidth, s.smallHeight, s.smallWidth);
}

// Covers the padding bytes as well as the pixels, so it also catches a failed run that wrote only
// between rows.
bool untouched(const RgbImage& output) {
    return std::all_of(output.bytes.begin(), output.bytes.end(),
                       [](unsigned char b) { return b == velmora_test::kSentinel; });
}

using GuideFilterFailures = velmora_test::FaultFreeTest;

TEST_F(GuideFilterFailures, SuccessLeavesNoGlObject) {
    for (const Sizes& s : {kWhole, kFractional, kCopy}) {
        fault::reset();
        Images images = imagesFor(s);
        ASSERT_EQ(filter(images, s), 0);
        // Shows that the run really created objects; without it, a live count of 0 would also hold
        // if nothing had been counted.
        EXPECT_GT(fault::createdGlObjects().total(), 0);
        EXPECT_EQ(fault::liveGlObjects().total(), 0) << fault::describe(fault::liveGlObjects());
    }
}

// Shader sources in the order the pipeline compiles them: compute path
// [compute, then vertex and fragment of passes 1 to 6], copy path [vertex and
// fragment of the copy, then of passes 1 to 6]. Framebuffer status checks:
// three format probes, the first target, then one per pass.
struct FailureCase {
    const char* name;
    Sizes sizes;
    const char* function;
    // What the failing call yields: a returned name or status for functions that return one, the
    // GL error to raise for glDrawElements and glReadPixels.
    long value;
    // Calls of the function that succeed before the one that fails, so 0 hits the first.
    int skip;
    const char* record;  // expected besides the entry point's failure record
};

TEST_F(GuideFilterFailures, EveryFailureExitReturnsMinus11AndLeavesNothing) {
    // On the compute path, source 0 is the compute shader and pass n has its vertex shader at 2n -
    // 1 and its fragment shader at 2n, so skip 6 hits the fragment shader of pass 3. The copy path
    // has one source more in front: skip 12 is the vertex shader of pass 6 there but its fragment
    // shader on the compute path. Status checks 0 to 2 are probes and 3 is the first target, so
    // pass n is 3 + n: 6 for pass 3, 9 for pass 6.
    const FailureCase cases[] = {
        {"compute shader does not compile", kWhole, "glShaderSource", 0, 0,
         "test velmora create divide program_1 fail"},
        {"two-table compute shader does not compile", kFractional, "glShaderSource", 0, 0,
         "test velmora create nondivide program_1 fail"},
        {"no compute program object", kWhole, "glCreateProgram", 0, 0,
         "test velmora create divide program_1 fail"},
        {"copy fragment shader does not compile", kCopy, "glShaderSource", 0, 1,
         "test velmora error compiling shader:"},
        {"pass 1 fragment shader", kWhole, "glShaderSource", 0, 2,
         "test velmora error compiling shader:"},
        {"pass 3 fragment shader", kWhole, "glShaderSource", 0, 6,
         "test velmora error compiling shader:"},
        {"pass 5 fragment shader", kFractional, "glShaderSource", 0, 10,
         "test velmora error compiling shader:"},
        {"pass 6 vertex shader, copy path", kCopy, "glShaderSource", 0, 12,
         "test velmora error compiling shader:"},
        {"pass 6 fragment shader", kWhole, "glShaderSource", 0, 12,
         "test velmora error compiling shader:"},
        {"no quad program object", kWhole, "glCreateProgram", 0, 3, nullptr},
        {"downscale target incomplete", kWhole, "glCheckFramebufferStatus",
         GL_FRAMEBUFFER_UNSUPPORTED, 3, "test velmora create fbo fail"},
        {"copy target incomplete", kCopy, "glCheckFramebufferStatus", GL_FRAMEBUFFER_UNSUPPORTED,
         3, "test velmora create fbo fail"},
        {"coefficient a target incomplete", kWhole, "glCheckFramebufferStatus",
         GL_FRAMEBUFFER_UNSUPPORTED, 6, "test velmora create fbo fail"},
        {"result target incomplete", kFractional, "glCheckFramebufferStatus",
         GL_FRAMEBUFFER_UNSUPPORTED, 9, "test velmora create fbo fail"},
        {"last draw runs out of memory", kWhole, "glDrawElements", GL_OUT_OF_MEMORY, 5,
         "test velmora read back skipped, gl error 0x505 pending"},
        {"read-back fails", kCopy, "glReadPixels", GL_INVALID_OPERATION, 0,
         "test velmora read back fail gl error 0x502"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        fault::reset();
        // Armed after the reset and for a single call, so the calls that follow, including those
        // of the cleanup, behave normally.
        fault::failCall(c.function, c.value, c.skip, 1);
        velmora_test::LogCapture capture;
        Images images = imagesFor(c.sizes);
        EXPECT_EQ(filter(images, c.sizes), -11);
        // A failed vertex shader still has its fragment shader compiled after it.
        EXPECT_GE(fault::calls(c.function), c.skip + 1) << "the fault was not reached";
        // The quad program row has no record of its own; only the entry point's record is required
        // there.
        if (c.record != nullptr) {
            EXPECT_EQ(capture.count(c.record, ANDROID_LOG_ERROR), 1) << capture.dump();
        }
        EXPECT_EQ(capture.count("test velmora guide filter process fail res:-11",
                                ANDROID_LOG_ERROR), 1);
        EXPECT_TRUE(untouched(images.output));
        // Objects existed before the failure, so the live count of 0 that follows is the work of
        // the cleanup and not of an early return.
        EXPECT_GT(fault::createdGlObjects().total(), 0);
        EXPECT_EQ(fault::liveGlObjects().total(), 0) << fault::describe(fault::liveGlObjects());
    }
}

// Mesa names GL_RGBA as its read format; asked for GL_RGB instead it refuses
// with GL_INVALID_OPERATION, which must not pass for a result.
TEST_F(GuideFilterFailures, ReadBackInAFormatTheDriverRefusesFails) {
    // Changes the format the filter is told to read in, not what the driver accepts, so
    // glReadPixels itself is what fails.
    fault::overrideColorReadFormat(GL_RGB, GL_UNSIGNED_BYTE);
    velmora_test::LogCapture capture;
    Images images = imagesFor(kWhole);
    EXPECT_EQ(filter(images, kWhole), -11);
    EXPECT_EQ(capture.count("test velmora read back fail gl error 0x502", ANDROID_LOG_ERROR), 1)
        << capture.dump();
    EXPECT_TRUE(untouched(images.output));
}

// A driver that offers GL_RGB read-back (as Mesa never does) gets the RGB8
// rows read straight into the output, with the bytes of the RGBA read-back;
// sizes with rows at 4 and at 2 bytes.
TEST_F(GuideFilterFailures, ReadBackInTheDriversRgbFormatGivesTheSameBytes) {
    // Rows of 96 pixels take 288 bytes and need no padding. Rows of 101 pixels take 303 and are
    // padded to 304, so only the second size can show a write into padding.
    for (const Sizes& s : {kWhole, Sizes{101, 61, 40, 20}}) {
        SCOPED_TRACE(s.srcWidth);
        fault::reset();
        fault::clearPipelineLog();
        // The reference run comes before GL_RGB is offered, so it uses the driver's own format.
        Images rgba = imagesFor(s);
        ASSERT_EQ(filter(rgba, s), 0);
        fault::offerRgbReadBack();
        Images rgb = imagesFor(s);
        ASSERT_EQ(filter(rgb, s), 0);
        // Proves that the second run took the direct path; otherwise equal bytes would only
        // compare the RGBA path with itself.
        EXPECT_EQ(fault::calls("glReadPixels(GL_RGB)"), 1);
        EXPECT_TRUE(rgb.output.bytes == rgba.output.bytes);
        EXPECT_EQ(velmora_test::touchedPadding(rgb.output, velmora_test::kSentinel), 0);
        fault::clearPipelineLog();
    }
}

struct RefusedCase {
    const char* name;
    int srcWidth, srcHeight, smallWidth, smallHeight;
    bool nullInput, nullGuide, nullOutput;
    const char* record;
};

TEST_F(GuideFilterFailures, RefusesBadArgumentsBeforeAnyGlObject) {
    const RefusedCase cases[] = {
        {"null input", 32, 32, 16, 16, true, false, false,
         "test velmora guide filter refused a null input buffer"},
        {"null guide", 32, 32, 16, 16, false, true, false,
         "test velmora guide filter refused a null guide buffer"},
        {"null output", 32, 32, 16, 16, false, false, true,
         "test velmora guide filter refused a null output buffer"},
        {"zero small width", 32, 32, 0, 16, false, false, false,
         "test velmora guide filter refused smallWidth 0, outside 1 to 16384"},
        {"negative small height", 32, 32, 16, -4, false, false, false,
         "test velmora guide filter refused smallHeight -4, outside 1 to 16384"},
        {"zero input height", 32, 0, 16, 16, false, false, false,
         "test velmora guide filter refused srcHeight 0, outside 1 to 16384"},
        {"input wider than a texture", 16385, 1, 16, 1, false, false, false,
         "test velmora guide filter refused srcWidth 16385, outside 1 to 16384"},
    };
    // Large enough for every row above; nothing is read or written.
    std::vector<unsigned char> input(16385 * 3, 1), guide(32 * 32 * 3, 2);
    // As long as the input, 49155 bytes, enough for the 16385 x 1 row; the sentinel shows any
    // write.
    std::vector<unsigned char> output(input.size(), velmora_test::kSentinel);
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        fault::reset();
        velmora_test::LogCapture capture;
        EXPECT_EQ(guideFilterGpu(c.nullInput ? nullptr : input.data(),
                                 c.nullGuide ? nullptr : guide.data(),
                                 c.nullOutput ? nullptr : output.data(), c.srcHeight, c.srcWidth,
                                 c.smallHeight, c.smallWidth),
                  -11);
        EXPECT_EQ(capture.count(c.record, ANDROID_LOG_ERROR), 1) << capture.dump();
        // Two error records in all, so just one besides the refusal.
        EXPECT_EQ(capture.count("", ANDROID_LOG_ERROR), 2) << capture.dump();
        // The refusal has to come before the pipeline creates anything, so created objects are
        // counted here, not only live ones.
        EXPECT_EQ(fault::createdGlObjects().total(), 0);
        EXPECT_TRUE(std::all_of(output.begin(), output.end(),
                                [](unsigned char b) { return b == velmora_test::kSentinel; }));
    }
}

// Formats passed to glTexImage2D: the probes (RGB16F, RGBA16F, RGBA32F), the input and guide uploads, the means of passes
// 1 and 2, the coefficients of passes 3 to 5 and the 8-bit result. Without
// RGBA32F the means keep their bits in RGBA32UI, so the result is still the
// full-precision model's.
struct FormatCase {
    const char* name;
    GLint refused;  // 0: none
    // Format expected for the means of passes 1 and 2; the coefficients of passes 3 to 5 have
    // their own below.
    GLint means;
    GLint coefficients;
};

TEST_F(GuideFilterFailures, FallsBackToTheFormatsTheContextRenders) {
    const FormatCase cases[] = {
        {"32-bit means, RGB16F coefficients", 0, GL_RGBA32F, GL_RGB16F},
        {"RGB16F not renderable", GL_RGB16F, GL_RGBA32F, GL_RGBA16F},
        {"RGBA32F not renderable", GL_RGBA32F, GL_RGBA32UI, GL_RGB16F},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.name);
        fault::reset();
        fault::clearPipelineLog();
        if (c.refused != 0) fault::refuseColorFormat(c.refused);
        Images images = imagesFor(kWhole);
        ASSERT_EQ(filter(images, kWhole), 0);
        // The three probes run in every row, even when the first format is accepted, so the list
        // always starts with them.
        std::vector<int> expected = {GL_RGB16F, GL_RGBA16F, GL_RGBA32F};
        // Eight uploads follow, eleven in all. The compute path's downscale target is absent
        // because its immutable storage does not go through glTexImage2D.
        for (int format : {GL_RGB, GL_RGB, c.means, c.means, c.coefficients, c.coefficients,
                           c.coefficients, GL_RGB})
            expected.push_back(format);
        EXPECT_EQ(fault::texImageFormats(), expected);
        // The reference keeps 32-bit float means in all three rows, so a fallback that lost
        // precision would show up as a larger difference. Unlike the GPU entry point, it takes
        // width before height.
        const velmora_test::CpuFilterRequest request{
            images.input.data(), images.guide.data(), kWhole.srcWidth, kWhole.srcHeight,
            kWhole.smallWidth, kWhole.smallHeight, 1.0f, velmora_test::MeanStorage::kFloat32};
        const velmora_test::Difference d =
            velmora_test::compareRgb(images.output, velmora_test::cpuGuidedFilter(request));
        // Single bytes may differ by up to 3, but the mean keeps this rare: over 96 x 64 x 3 =
        // 18432 bytes, all differences together must stay below 1843.2.
        EXPECT_LE(d.max, 3);
        EXPECT_LT(d.mean, 0.1);
    }
}

}  // namespace
