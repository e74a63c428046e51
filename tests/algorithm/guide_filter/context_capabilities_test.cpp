// The limits of a context are read once, when the filter starts on it: once
// per guideFilterGpu call (its own context), once at a session's open however
// many frames and size pairs follow.

#include <GLES3/gl31.h>
#include <gtest/gtest.h>

#include <vector>

#include "algorithm/velmora_gpu_handle.h"
#include "algorithm/velmora_gpu_session.h"
#include "filter_test_images.h"
#include "gl_fault.h"
#include "gl_fault_pipeline.h"

namespace fault = velmora_test::fault;

namespace {

struct Pair {
    int srcWidth, srcHeight, smallWidth, smallHeight;
};

// Whole ratios, then both axes fractional (a weight-table body).
const Pair kPairs[] = {{96, 64, 32, 16}, {108, 64, 48, 28}, {96, 64, 32, 16}};

struct PairImages {
    velmora_test::RgbImage input, guide, output;
};

// Input and output share one row alignment derived from the source size, and the output starts out
// blank. The guide is made from the same pattern and seed at the small size.
PairImages imagesOf(const Pair& p) {
    const int alignment = velmora_test::imageAlignment(p.srcWidth, p.srcHeight);
    return {velmora_test::patternImage(velmora_test::Pattern::kTexture, p.srcWidth, p.srcHeight,
                                       alignment, 1),
            velmora_test::guideFor(velmora_test::Pattern::kTexture, p.smallWidth, p.smallHeight, 1),
            velmora_test::blankImage(p.srcWidth, p.srcHeight, alignment, 0)};
}

int limitReads() {
    return fault::calls("glGetIntegerv(GL_MAX_TEXTURE_SIZE)") +
           fault::calls("glGetInteger64v(GL_MAX_UNIFORM_BLOCK_SIZE)");
}

TEST(ContextCapabilities, EachGuideFilterGpuCallReadsItsContextsLimitsOnce) {
    // The counters are reset for every pair, so the expected 1 is per call and not a running
    // total. Sizes are passed height first, unlike the order in Pair.
    for (const Pair& p : kPairs) {
        fault::reset();
        PairImages images = imagesOf(p);
        ASSERT_EQ(guideFilterGpu(images.input.data(), images.guide.data(), images.output.data(),
                                 p.srcHeight, p.srcWidth, p.smallHeight, p.smallWidth),
                  0);
        EXPECT_EQ(fault::calls("glGetIntegerv(GL_MAX_TEXTURE_SIZE)"), 1);
        EXPECT_EQ(fault::calls("glGetInteger64v(GL_MAX_UNIFORM_BLOCK_SIZE)"), 1);
    }
}

TEST(ContextCapabilities, ASessionReadsItsContextsLimitsAtOpenOnly) {
    fault::reset();
    GuideFilterGpuSession* session = nullptr;
    ASSERT_EQ(guideFilterGpuSessionCreate(&session), 0);
    // One read of each of the two limits.
    EXPECT_EQ(limitReads(), 2);
    for (const Pair& p : kPairs) {
        PairImages images = imagesOf(p);
        ASSERT_EQ(guideFilterGpuSessionProcess(session, images.input.data(), images.guide.data(),
                                               images.output.data(), p.srcHeight, p.srcWidth,
                                               p.smallHeight, p.smallWidth),
                  0);
    }
    // The counters were not reset after the open, so this total covers the open and all three
    // frames. Reading a limit again for a frame or for new sizes would raise it above 2.
    EXPECT_EQ(limitReads(), 2);
    EXPECT_EQ(guideFilterGpuSessionDestroy(session), 0);
}

}  // namespace
