/*
 * Exercises the filter classes directly through init, process and release, using requests built
 * from generated images. The base class is expected to report success and leave the output alone,
 * and the GPU class to initialise without creating GL objects. With a runtime held open by the
 * test, repeated GPU requests must agree with each other, leave no live GL objects and stay close
 * to the CPU model.
 */
#include <gtest/gtest.h>

#include <vector>

#include "algorithm/guide_filter/gpu_guide_filter.h"
#include "algorithm/velmora_guide_filter.h"
#include "guide_filter/filter_test_images.h"
#include "cpu_guided_filter.h"
#include "gl_fault.h"
#include "runtime/opengles/opengles_runtime.h"

namespace fault = velmora_test::fault;
using velmora_test::Pattern;
using velmora_test::RgbImage;

namespace {

// The pointers in info refer to the images beside it, so the images must outlive each call, and a
// copied Request would still point at the original's pixels.
struct Request {
    RgbImage input, guide, output;
    SGuideFilterInfo info{};
};

// The fixed seed gives two requests of equal size the same input and guide, which the
// repeatability test depends on.
Request makeRequest(int srcWidth, int srcHeight, int smallWidth, int smallHeight) {
    Request r;
    const int alignment = velmora_test::imageAlignment(srcWidth, srcHeight);
    r.input = velmora_test::patternImage(Pattern::kTexture, srcWidth, srcHeight, alignment, 5);
    r.guide = velmora_test::guideFor(Pattern::kTexture, smallWidth, smallHeight, 5);
    r.output = velmora_test::blankImage(srcWidth, srcHeight, alignment, velmora_test::kSentinel);
    r.info.smallWidth = smallWidth;
    r.info.smallHeight = smallHeight;
    r.info.srcWidth = srcWidth;
    r.info.srcHeight = srcHeight;
    r.info.reserved0 = 3;
    r.info.reserved1[0] = 3;
    r.info.reserved1[3] = 3;
    r.info.reserved2 = 8;
    r.info.eps = 1.0f;
    r.info.guide = r.guide.data();
    r.info.input = r.input.data();
    r.info.output = r.output.data();
    return r;
}

TEST(GuideFilterClasses, BaseFilterSucceedsWithoutProducingAnything) {
    Request r = makeRequest(16, 16, 8, 8);
    velmora::CGuideFilter base;
    EXPECT_EQ(base.init(), 0);
    EXPECT_EQ(base.process(r.info), 0);
    base.release();
    const std::vector<unsigned char> blank(r.output.bytes.size(), velmora_test::kSentinel);
    EXPECT_EQ(r.output.bytes, blank);
}

TEST(GuideFilterClasses, GpuFilterInitNeedsNoContext) {
    fault::reset();
    velmora::CGuideFilter* filter = new velmora::CGpuGuideFilter;
    EXPECT_EQ(filter->init(), 0);
    filter->release();
    // The second release checks that releasing an already released filter does no harm.
    filter->release();
    delete filter;
    EXPECT_EQ(fault::createdGlObjects().total(), 0);
}

// process on a context the host keeps: repeated requests, with other values in
// the reserved fields, give the same bytes and leave nothing behind.
TEST(GuideFilterClasses, RepeatedProcessOnOneContextIsRepeatable) {
    velmora::OpenGLESRuntime runtime(nullptr, EGPU_PRECISION_HIGH, true, false);
    ASSERT_TRUE(runtime.isRuntimeAvaliable());
    fault::reset();
    velmora::CGpuGuideFilter filter;
    Request first = makeRequest(90, 60, 40, 24);
    ASSERT_EQ(filter.process(first.info), 0);
    EXPECT_EQ(fault::liveGlObjects().total(), 0) << fault::describe(fault::liveGlObjects());

    Request second = makeRequest(90, 60, 40, 24);
    second.info.reserved0 = -7;
    second.info.reserved1[1] = 99;
    second.info.reserved2 = 0;
    // Enters through processStep7 instead of process, so both routes must produce the same bytes.
    ASSERT_EQ(filter.processStep7(second.info), 0);
    EXPECT_EQ(second.output.bytes, first.output.bytes);
    EXPECT_EQ(fault::liveGlObjects().total(), 0) << fault::describe(fault::liveGlObjects());

    const velmora_test::CpuFilterRequest model{first.input.data(), first.guide.data(), 90, 60, 40,
                                               24, 1.0f, velmora_test::MeanStorage::kFloat32};
    // The second output equals the first, so this one comparison bounds both to 3 steps from the
    // model.
    EXPECT_LE(velmora_test::compareRgb(first.output, velmora_test::cpuGuidedFilter(model)).max, 3);
    runtime.release();
}

}  // namespace
