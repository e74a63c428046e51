// Bad and edge-case requests through both ways in: the C entry point
// guideFilterGpu (its own context) and CGpuGuideFilter::processStep7 in a
// context that the test's runtime makes current. Every row states the status;
// a refused request must leave every byte of the output (padding and 64 bytes
// past its end included) as it was, and an accepted one must not write outside
// the pixels. Inputs and guides end at a guard page, so an over-read faults.
// Afterwards no GL object of the call is alive and no context is current.

#include <EGL/egl.h>
#include <GLES3/gl31.h>
#include <android/log.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>

#include "algorithm/guide_filter/gpu_guide_filter.h"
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

// Stands for GL_MAX_TEXTURE_SIZE + 1, which only a context can tell.
constexpr int kMaxSide = INT_MIN;
constexpr int kRefused = -11;

struct Request {
    int srcWidth, srcHeight, smallWidth, smallHeight;
};

enum NullBuffer { kNoNull, kNullInput, kNullGuide, kNullOutput };

struct BadInputCase {
    const char* name;
    Request request;
    NullBuffer nullBuffer;
    int status;
    const char* record;  // the one error record of a refusal (besides the entry point's)
};

const BadInputCase kCases[] = {
    {"null input", {64, 48, 32, 24}, kNullInput, kRefused, "refused a null input buffer"},
    {"null guide", {64, 48, 32, 24}, kNullGuide, kRefused, "refused a null guide buffer"},
    {"null output", {64, 48, 32, 24}, kNullOutput, kRefused, "refused a null output buffer"},
    {"zero width", {0, 48, 32, 24}, kNoNull, kRefused, "refused srcWidth 0, outside 1 to"},
    {"negative width", {-64, 48, 32, 24}, kNoNull, kRefused, "refused srcWidth -64, outside 1 to"},
    {"zero height", {64, 0, 32, 24}, kNoNull, kRefused, "refused srcHeight 0, outside 1 to"},
    {"negative height", {64, -1, 32, 24}, kNoNull, kRefused, "refused srcHeight -1, outside 1 to"},
    {"zero guide width", {64, 48, 0, 24}, kNoNull, kRefused, "refused smallWidth 0, outside 1 to"},
    {"negative guide height", {64, 48, 32, -24}, kNoNull, kRefused,
     "refused smallHeight -24, outside 1 to"},
    {"width above the texture limit", {kMaxSide, 1, 16, 1}, kNoNull, kRefused,
     "refused srcWidth"},
    {"guide height above the texture limit", {64, 2, 4, kMaxSide}, kNoNull, kRefused,
     "refused smallHeight"},
    {"width table of 1600 entries", {4001, 8, 1600, 4}, kNoNull, kRefused,
     "test velmora the src_size's scale no supported count:1501"},
    {"odd width, one padding byte a row", {101, 60, 40, 20}, kNoNull, 0, nullptr},
    {"even width not of 4", {102, 63, 34, 21}, kNoNull, 0, nullptr},
    {"multiples of 4", {96, 64, 32, 16}, kNoNull, 0, nullptr},
    {"odd guide width, guide rows padded", {135, 90, 45, 30}, kNoNull, 0, nullptr},
    {"1x1 guide", {64, 48, 1, 1}, kNoNull, 0, nullptr},
    {"1x1 input and guide (copy)", {1, 1, 1, 1}, kNoNull, 0, nullptr},
};

int maxTextureSize() {
    static const int size = [] {
        velmora::OpenGLESRuntime runtime(nullptr, EGPU_PRECISION_HIGH, true, false);
        GLint value = 0;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &value);
        runtime.release();
        return static_cast<int>(value);
    }();
    return size;
}

Request resolved(Request r) {
    for (int* side : {&r.srcWidth, &r.srcHeight, &r.smallWidth, &r.smallHeight})
        if (*side == kMaxSide) *side = maxTextureSize() + 1;
    return r;
}

// Buffers sized for the request as a caller would allocate them (at least
// one pixel for a side that is not positive).
struct Buffers {
    explicit Buffers(const Request& r)
        : input(fullSizeLayout(std::max(r.srcWidth, 1), std::max(r.srcHeight, 1)), 0),
          guide(guideLayout(std::max(r.smallWidth, 1), std::max(r.smallHeight, 1)), 0),
          output(fullSizeLayout(std::max(r.srcWidth, 1), std::max(r.srcHeight, 1)),
                 velmora_reliability::kTailBytes) {
        input.fillPattern(1);
        guide.fillPattern(2);
    }
    TestImage input, guide, output;
};

struct Pointers {
    const unsigned char* input;
    const unsigned char* guide;
    unsigned char* output;
};

Pointers pointersFor(const Buffers& b, NullBuffer null) {
    return {null == kNullInput ? nullptr : b.input.data(),
            null == kNullGuide ? nullptr : b.guide.data(),
            null == kNullOutput ? nullptr : b.output.data()};
}

int throughEntryPoint(const Request& r, const Pointers& p) {
    return guideFilterGpu(p.input, p.guide, p.output, r.srcHeight, r.srcWidth, r.smallHeight,
                          r.smallWidth);
}

int throughProcessStep7(const Request& r, const Pointers& p) {
    velmora::OpenGLESRuntime runtime(nullptr, EGPU_PRECISION_HIGH, true, false);
    if (!runtime.isRuntimeAvaliable()) return 1;
    SGuideFilterInfo info{};
    info.srcWidth = r.srcWidth;
    info.srcHeight = r.srcHeight;
    info.smallWidth = r.smallWidth;
    info.smallHeight = r.smallHeight;
    info.eps = 1.0f;
    info.input = p.input;
    info.guide = p.guide;
    info.output = p.output;
    velmora::CGpuGuideFilter filter;
    const int status = filter.processStep7(info);
    runtime.release();
    return status;
}

struct Path {
    const char* name;
    int (*run)(const Request&, const Pointers&);
    int extraErrorRecords;  // the entry point's failure record
};

const Path kPaths[] = {
    {"guideFilterGpu", throughEntryPoint, 1},
    {"processStep7", throughProcessStep7, 0},
};

// With a 1x1 guide every mean is the guide's one pixel and the variance 0, so
// the coefficient a is 0 and every output pixel takes the guide's colour.
void expectGuideColourEverywhere(const Buffers& b) {
    const std::vector<unsigned char> pixels = b.output.pixels();
    for (size_t i = 0; i < pixels.size(); ++i) {
        const int expected = b.guide.data()[i % 3];
        ASSERT_LE(std::abs(pixels[i] - expected), 1) << "byte " << i;
    }
}

TEST(BadInput, EveryRowReturnsItsStatusAndTouchesNothingElse) {
    for (const Path& path : kPaths) {
        for (const BadInputCase& c : kCases) {
            SCOPED_TRACE(std::string(path.name) + ": " + c.name);
            const Request r = resolved(c.request);
            Buffers buffers(r);
            fault::reset();
            velmora_test::LogCapture capture;

            EXPECT_EQ(path.run(r, pointersFor(buffers, c.nullBuffer)), c.status);

            EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
            EXPECT_EQ(fault::liveGlObjects().total(), 0) << fault::describe(fault::liveGlObjects());
            const int errors = capture.count("", ANDROID_LOG_ERROR);
            if (c.status == 0) {
                EXPECT_EQ(errors, 0) << capture.dump();
                EXPECT_TRUE(buffers.output.outsidePixelsUntouched());
                if (r.smallWidth == 1 && r.smallHeight == 1) expectGuideColourEverywhere(buffers);
                continue;
            }
            EXPECT_TRUE(buffers.output.allSentinel());
            EXPECT_EQ(capture.count(c.record, ANDROID_LOG_ERROR), 1) << capture.dump();
            EXPECT_EQ(errors, 1 + path.extraErrorRecords) << capture.dump();
        }
    }
}

}  // namespace
