#include <GLES3/gl31.h>
#include <android/log.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "algorithm/velmora_gpu_handle.h"
#include "cpu_guided_filter.h"
#include "fault_free_test.h"
#include "filter_test_images.h"
#include "gl_fault.h"
#include "gl_fault_pipeline.h"
#include "log_capture.h"
#include "context_limits.h"

namespace fault = velmora_test::fault;
using velmora_test::CpuFilterRequest;
using velmora_test::Difference;
using velmora_test::MeanStorage;
using velmora_test::Pattern;
using velmora_test::RgbImage;

namespace {

constexpr size_t kTail = 64;  // sentinel bytes after the output image
constexpr double kMeanStep = 0.1;

struct FilterCase {
    const char* name;
    int srcWidth, srcHeight, smallWidth, smallHeight;
    Pattern pattern;
    double meanTolerance = kMeanStep;
};

// One call of guideFilterGpu next to the CPU model of the same request.
struct FilterRun {
    RgbImage input, guide, output;
    std::vector<unsigned char> expected;
    int status = 0;
};

RgbImage sentinelOutput(int width, int height) {
    RgbImage out = velmora_test::blankImage(width, height,
                                            velmora_test::imageAlignment(width, height),
                                            velmora_test::kSentinel);
    out.bytes.resize(out.bytes.size() + kTail, velmora_test::kSentinel);
    return out;
}

FilterRun runFilter(const FilterCase& c, float modelEps, MeanStorage means, uint32_t seed = 1) {
    FilterRun run;
    const int alignment = velmora_test::imageAlignment(c.srcWidth, c.srcHeight);
    run.input = velmora_test::patternImage(c.pattern, c.srcWidth, c.srcHeight, alignment, seed);
    run.guide = velmora_test::guideFor(c.pattern, c.smallWidth, c.smallHeight, seed);
    run.output = sentinelOutput(c.srcWidth, c.srcHeight);
    run.status = guideFilterGpu(run.input.data(), run.guide.data(), run.output.data(), c.srcHeight,
                                c.srcWidth, c.smallHeight, c.smallWidth);
    if (run.status != 0) return run;
    const CpuFilterRequest request{run.input.data(), run.guide.data(), c.srcWidth, c.srcHeight,
                                   c.smallWidth, c.smallHeight, modelEps, means};
    run.expected = velmora_test::cpuGuidedFilter(request);
    return run;
}

int touchedTail(const RgbImage& out) {
    const size_t end = out.bytes.size() - kTail;
    return static_cast<int>(std::count_if(out.bytes.begin() + end, out.bytes.end(),
                                          [](unsigned char b) { return b != velmora_test::kSentinel; }));
}

// Tolerance measured on llvmpipe (every case prints its max and mean
// difference). The shrunk input is stored in 8 bits: where the GPU's float sum
// lands on the other side of a rounding boundary than the model's, one texel
// differs by a step, and flat regions (small variance, large a) amplify that
// to 2-3 steps in a few pixels.
constexpr int kMaxStep = 3;
// Halving the height in the copy pass puts every sample exactly between two
// rows; the GPU breaks those ties in the 8-bit store differently from
// round-half-even, so up to a quarter of the values differ by one step.
constexpr double kCopyHalvingMeanStep = 0.3;

void expectMatchesModel(const FilterCase& c, const FilterRun& run) {
    ASSERT_EQ(run.status, 0) << c.name;
    const Difference d = velmora_test::compareRgb(run.output, run.expected);
    std::printf("%-30s %4dx%-4d -> %4dx%-4d max %d mean %.4f\n", c.name, c.srcWidth, c.srcHeight,
                c.smallWidth, c.smallHeight, d.max, d.mean);
    EXPECT_LE(d.max, kMaxStep) << c.name;
    EXPECT_LT(d.mean, c.meanTolerance) << c.name;
    EXPECT_EQ(velmora_test::touchedPadding(run.output, velmora_test::kSentinel), 0) << c.name;
    EXPECT_EQ(touchedTail(run.output), 0) << c.name;
}

// Pixel (x, y) channel c of an image.
int pixel(const RgbImage& image, int x, int y, int c) {
    return image.bytes[y * image.pitch + x * 3 + c];
}

using GuideFilterGpu = velmora_test::FaultFreeTest;

TEST_F(GuideFilterGpu, MatchesTheCpuModel) {
    const FilterCase cases[] = {
        {"whole ratios (3, 3)", 192, 108, 64, 36, Pattern::kTexture},
        {"fractional width 2.25", 108, 192, 48, 96, Pattern::kTexture},
        {"fractional height 2.25", 192, 108, 96, 48, Pattern::kTexture},
        {"both fractional 2.25 x 1.78", 108, 192, 48, 108, Pattern::kTexture},
        {"long width table 997 -> 400", 997, 240, 400, 100, Pattern::kTexture},
        {"cut table 172 -> 85", 172, 90, 85, 30, Pattern::kTexture},
        {"copy, equal sizes", 128, 72, 128, 72, Pattern::kTexture},
        {"copy, width up, height down", 64, 48, 80, 24, Pattern::kTexture, kCopyHalvingMeanStep},
        {"copy, height up", 64, 48, 64, 60, Pattern::kTexture},
        {"odd width, A = 2", 101, 60, 40, 20, Pattern::kTexture},
        {"odd height, A = 2", 100, 61, 50, 20, Pattern::kTexture},
        {"even width not of 4, A = 2", 102, 63, 34, 21, Pattern::kTexture},
        {"guide width 45", 135, 90, 45, 30, Pattern::kTexture},
        {"tiny", 7, 5, 3, 2, Pattern::kTexture},
        {"single pixel", 1, 1, 1, 1, Pattern::kTexture},
        {"photo-like", 480, 270, 160, 90, Pattern::kPhoto},
    };
    for (const FilterCase& c : cases) {
        const FilterRun run = runFilter(c, 1.0f, MeanStorage::kFloat32);
        expectMatchesModel(c, run);
    }
}

// With the means in half floats the variance cancels: on the photo-like image
// the model itself then leaves the tolerance, which the 32-bit means keep.
TEST_F(GuideFilterGpu, PhotoLikeImageNeedsFullPrecisionMeans) {
    const FilterCase photo{"photo-like", 480, 270, 160, 90, Pattern::kPhoto};
    const FilterRun run = runFilter(photo, 1.0f, MeanStorage::kFloat32);
    ASSERT_EQ(run.status, 0);
    const CpuFilterRequest halfMeans{run.input.data(), run.guide.data(), photo.srcWidth,
                                     photo.srcHeight, photo.smallWidth, photo.smallHeight, 1.0f,
                                     MeanStorage::kHalf};
    const std::vector<unsigned char> halfModel = velmora_test::cpuGuidedFilter(halfMeans);
    const Difference half = velmora_test::compareRgb(run.output, halfModel);
    const Difference full = velmora_test::compareRgb(run.output, run.expected);
    int over3 = 0, over10 = 0, values = 0;
    for (int y = 0; y < photo.srcHeight; ++y)
        for (int i = 0; i < photo.srcWidth * 3; ++i, ++values) {
            const size_t at = y * run.output.pitch + i;
            const int diff = std::abs(halfModel[at] - run.expected[at]);
            over3 += diff > 3;
            over10 += diff > 10;
        }
    std::printf("photo-like, half-float against 32-bit means: %.2f%% of values > 3 steps, "
                "%.2f%% > 10; GPU against half: max %d mean %.4f; against 32-bit: max %d mean %.4f\n",
                100.0 * over3 / values, 100.0 * over10 / values, half.max, half.mean, full.max,
                full.mean);
    EXPECT_GT(half.max, kMaxStep);
    EXPECT_LE(full.max, kMaxStep);
}

TEST_F(GuideFilterGpu, UniformColourStaysThatColour) {
    const FilterCase flat{"uniform", 96, 64, 32, 16, Pattern::kUniform};
    const FilterRun run = runFilter(flat, 1.0f, MeanStorage::kFloat32);
    expectMatchesModel(flat, run);
    for (int y = 0; y < flat.srcHeight; ++y)
        for (int x = 0; x < flat.srcWidth; ++x)
            for (int c = 0; c < 3; ++c)
                ASSERT_NEAR(pixel(run.output, x, y, c), pixel(run.guide, 0, 0, c), 1)
                    << x << "," << y << "," << c;
}

TEST_F(GuideFilterGpu, KeepsTheFirstRowFirst) {
    const FilterCase mark{"bright first row", 64, 48, 32, 24, Pattern::kFirstRow};
    const FilterRun run = runFilter(mark, 1.0f, MeanStorage::kFloat32);
    expectMatchesModel(mark, run);
    const int last = mark.srcHeight - 1;
    for (int x = 0; x < mark.srcWidth; ++x)
        EXPECT_GT(pixel(run.output, x, 0, 0), pixel(run.output, x, last, 0) + 100) << x;
}

// The runtime classifies a GL vendor naming "ARM" as an Arm GPU: eps 30.
TEST_F(GuideFilterGpu, ArmGpuFiltersWithEps30) {
    fault::overrideGlVendor("ARM");
    const FilterCase c{"eps 30 on an Arm GPU", 192, 108, 64, 36, Pattern::kTexture};
    const FilterRun run = runFilter(c, 30.0f, MeanStorage::kFloat32);
    expectMatchesModel(c, run);
    const CpuFilterRequest eps1{run.input.data(), run.guide.data(), c.srcWidth, c.srcHeight,
                                c.smallWidth, c.smallHeight, 1.0f, MeanStorage::kFloat32};
    EXPECT_GT(velmora_test::compareRgb(run.output, velmora_test::cpuGuidedFilter(eps1)).max,
              kMaxStep);
}

TEST_F(GuideFilterGpu, HeightsComeBeforeWidths) {
    // A 3:1 landscape input with a 3:1 guide: swapping the axes would ask for a
    // different size pair and read past the buffers' rows.
    const FilterCase c{"landscape argument order", 240, 80, 80, 40, Pattern::kTexture};
    expectMatchesModel(c, runFilter(c, 1.0f, MeanStorage::kFloat32));
}

// A width pattern of 1600 entries exceeds the 1500 the tables may hold.
TEST_F(GuideFilterGpu, RefusesATableTooLongAndLeavesTheOutput) {
    velmora_test::LogCapture capture;
    const FilterCase c{"4001 -> 1600", 4001, 4, 1600, 2, Pattern::kTexture};
    if (velmora_test::beyondTextureLimit(c.name, c.srcWidth, c.srcHeight)) GTEST_SKIP();
    const FilterRun run = runFilter(c, 1.0f, MeanStorage::kFloat32);
    EXPECT_EQ(run.status, -11);
    EXPECT_EQ(capture.count("test velmora the src_size's scale no supported count:1501",
                            ANDROID_LOG_ERROR), 1)
        << capture.dump();
    EXPECT_EQ(capture.count("test velmora guide filter process fail res:-11", ANDROID_LOG_ERROR), 1);
    EXPECT_TRUE(std::all_of(run.output.bytes.begin(), run.output.bytes.end(),
                            [](unsigned char b) { return b == velmora_test::kSentinel; }));
    EXPECT_EQ(fault::liveGlObjects().total(), 0) << fault::describe(fault::liveGlObjects());
}

TEST_F(GuideFilterGpu, WritesOneTimingRecordOnSuccess) {
    velmora_test::LogCapture capture;
    const FilterCase c{"timing", 32, 32, 16, 16, Pattern::kTexture};
    ASSERT_EQ(runFilter(c, 1.0f, MeanStorage::kFloat32).status, 0);
    EXPECT_EQ(capture.count("test velmora config environment time:", ANDROID_LOG_DEBUG), 1)
        << capture.dump();
    EXPECT_EQ(capture.count("", ANDROID_LOG_ERROR), 0) << capture.dump();
}

TEST(GuideFilterVersion, IsConstant) {
    const char* first = getGuideFilterVersion();
    EXPECT_STREQ(first, "1.0.0.1");
    EXPECT_EQ(getGuideFilterVersion(), first);
}

}  // namespace
