// The extended interface: images with their own stride and pixel format, eps
// from the options, any guide size, refused arguments with their status and
// text, and the session's extended frames.

#include <EGL/egl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "algorithm/velmora_gpu_handle.h"
#include "algorithm/velmora_gpu_image.h"
#include "algorithm/velmora_gpu_session.h"
#include "byte_difference.h"
#include "cpu_guided_filter.h"
#include "caller_image.h"
#include "fault_free_test.h"
#include "guarded_buffer.h"
#include "guide_filter/filter_test_images.h"
#include "context_limits.h"

namespace fault = velmora_test::fault;
using velmora_test::Difference;
using velmora_test::GuardedBuffer;
using velmora_test::Pattern;
using velmora_test::RgbImage;

namespace {

using velmora_test::alphaAt;
using velmora_test::blankCallerImage;
using velmora_test::CallerImage;
using velmora_test::damageOf;
using velmora_test::OutputDamage;
using velmora_test::callerImageOf;
using velmora_test::kBgra;
using velmora_test::kRgb;
using velmora_test::kRgba;
using velmora_test::rgbOf;
using velmora_test::untouched;
constexpr int kInvalid = GUIDE_FILTER_GPU_INVALID_ARGUMENT;
// The filter's tolerance against its model (guide_filter_gpu_test.cpp explains it).
constexpr int kMaxStep = 3;
constexpr double kMeanStep = 0.1;

// One request: the caller's three images from one pattern, and the model.
struct ExRun {
    RgbImage input, guide;  // the model's layout
    CallerImage callerInput, callerGuide, output;
};

struct FormatCase {
    const char* name;
    int srcWidth, srcHeight, smallWidth, smallHeight;
    int inputFormat, guideFormat, outputFormat;
    int padding;  // of every image's rows
    float eps;
};

ExRun prepare(const FormatCase& c, uint32_t seed) {
    ExRun run;
    const int alignment = velmora_test::imageAlignment(c.srcWidth, c.srcHeight);
    run.input = velmora_test::patternImage(Pattern::kTexture, c.srcWidth, c.srcHeight, alignment,
                                           seed);
    run.guide = velmora_test::guideFor(Pattern::kTexture, c.smallWidth, c.smallHeight, seed);
    run.callerInput = callerImageOf(run.input, c.inputFormat, c.padding);
    run.callerGuide = callerImageOf(run.guide, c.guideFormat, c.padding + 1);  // another stride
    run.output = blankCallerImage(c.srcWidth, c.srcHeight, c.outputFormat, c.padding,
                                  velmora_test::kSentinel);
    return run;
}

// The model of the request: the table downscale where its tables close, else
// the exact one (what the extended calls do).
std::vector<unsigned char> modelOf(const FormatCase& c, const ExRun& run) {
    velmora_test::CpuFilterRequest request{run.input.data(), run.guide.data(), c.srcWidth,
                                           c.srcHeight, c.smallWidth, c.smallHeight, c.eps,
                                           velmora_test::MeanStorage::kFloat32};
    std::vector<unsigned char> expected = velmora_test::cpuGuidedFilter(request);
    if (!expected.empty()) return expected;
    request.downscale = velmora_test::AreaDownscale::kExact;
    return velmora_test::cpuGuidedFilter(request);
}

GuideFilterGpuOptions optionsWithEps(float eps) {
    return {sizeof(GuideFilterGpuOptions), eps, GUIDE_FILTER_GPU_MODEL_PER_CHANNEL, 0, 0, 0, 0.0f};
}

using GuideFilterGpuEx = velmora_test::FaultFreeTest;

// Every input x output format pair with the guide's format varied, tight and
// padded rows, eps 1, 30 and 200, and guide sizes whose weight tables do not
// close (4000 -> 1501 and 1920 -> 1919 among them; the exact downscale then
// takes over), each against the CPU model.
TEST_F(GuideFilterGpuEx, MatchesTheModelForEveryFormatStrideAndEps) {
    const FormatCase cases[] = {
        {"rgb rgb rgb, tight, odd width", 101, 60, 40, 20, kRgb, kRgb, kRgb, 0, 1.0f},
        {"rgb rgba bgra, padded", 108, 192, 48, 108, kRgb, kRgba, kBgra, 5, 30.0f},
        {"rgb bgra rgba, tight", 192, 108, 64, 36, kRgb, kBgra, kRgba, 0, 200.0f},
        {"rgba rgb rgb, padded", 135, 90, 45, 30, kRgba, kRgb, kRgb, 3, 1.0f},
        {"rgba bgra rgba, tight", 102, 63, 34, 21, kRgba, kBgra, kRgba, 0, 30.0f},
        {"rgba rgba bgra, padded", 100, 61, 50, 20, kRgba, kRgba, kBgra, 7, 200.0f},
        {"bgra bgra rgb, tight, odd sizes", 37, 29, 11, 9, kBgra, kBgra, kRgb, 0, 1.0f},
        {"bgra rgb rgba, padded, copy", 64, 48, 64, 30, kBgra, kRgb, kRgba, 2, 30.0f},
        {"bgra rgba bgra, tight, copy", 128, 72, 128, 72, kBgra, kRgba, kBgra, 0, 200.0f},
        // Rows of whole pixels: GL reads them through a row length.
        {"rgb rgba rgb, rows of whole pixels", 101, 60, 40, 20, kRgb, kRgba, kRgb, 12, 30.0f},
        {"rgba rgba rgba, rows of whole pixels", 64, 48, 16, 12, kRgba, kRgba, kRgba, 12, 1.0f},
        {"rgba rgb bgra, guide rows of whole pixels", 102, 63, 34, 21, kRgba, kRgb, kBgra, 11,
         200.0f},
        {"table refuses the width 4001 -> 1600", 4001, 6, 1600, 3, kRgb, kRgb, kRgba, 1, 1.0f},
        {"table refuses 4000x3000 -> 1501x750", 4000, 3000, 1501, 750, kRgb, kRgb, kRgb, 0, 30.0f},
        {"table refuses 1920x1080 -> 1919x1079", 1920, 1080, 1919, 1079, kBgra, kRgba, kBgra, 4,
         200.0f},
    };
    uint32_t seed = 1;
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (velmora_test::beyondTextureLimit(c.name, c.srcWidth, c.srcHeight)) continue;
        ExRun run = prepare(c, seed++);
        const GuideFilterGpuOptions options = optionsWithEps(c.eps);
        ASSERT_EQ(guideFilterGpuEx(&run.callerInput.image, &run.callerGuide.image,
                                   &run.output.image, &options),
                  0)
            << guideFilterGpuLastError();
        EXPECT_STREQ(guideFilterGpuLastError(), "");
        const std::vector<unsigned char> expected = modelOf(c, run);
        ASSERT_FALSE(expected.empty());
        RgbImage result = run.input;
        result.bytes = rgbOf(run.output, run.input.pitch);
        const Difference d = velmora_test::compareRgb(result, expected);
        std::printf("[ model    ] %-40s eps %5.1f max %d mean %.4f\n", c.name, c.eps, d.max,
                    d.mean);
        EXPECT_LE(d.max, kMaxStep);
        EXPECT_LT(d.mean, kMeanStep);
        const OutputDamage damage = damageOf(run.output, c.inputFormat != kRgb);
        EXPECT_EQ(damage.wrongAlpha, 0);
        EXPECT_EQ(damage.touchedPadding, 0);
    }
}

// The output may be the input itself: the result replaces its colour and
// keeps its alpha.
TEST_F(GuideFilterGpuEx, FiltersInPlaceKeepingTheAlpha) {
    const FormatCase c = {"in place", 101, 60, 40, 20, kRgba, kRgb, kRgba, 4, 30.0f};
    ExRun run = prepare(c, 21);
    const GuideFilterGpuOptions options = optionsWithEps(c.eps);
    ASSERT_EQ(guideFilterGpuEx(&run.callerInput.image, &run.callerGuide.image,
                               &run.callerInput.image, &options),
              0);
    RgbImage result = run.input;
    result.bytes = rgbOf(run.callerInput, run.input.pitch);
    const Difference d = velmora_test::compareRgb(result, modelOf(c, run));
    EXPECT_LE(d.max, kMaxStep);
    EXPECT_LT(d.mean, kMeanStep);
    EXPECT_EQ(damageOf(run.callerInput, true).wrongAlpha, 0);
}

struct SizePair {
    int srcWidth, srcHeight, smallWidth, smallHeight;
};

// Where the weight tables close, RGB8 images give guideFilterGpu's bytes:
// at its row rule with NULL options, and tightly packed with eps 0; a
// session's extended frame within the session's bound of them. A guide that
// is not smaller in both axes (wider, taller or larger than the input) takes
// guideFilterGpu's bilinear copy path.
TEST_F(GuideFilterGpuEx, GivesGuideFilterGpusBytesWhereTheTablesClose) {
    const SizePair pairs[] = {{192, 108, 64, 36}, {108, 192, 48, 108}, {101, 60, 40, 20},
                              {997, 240, 400, 100}, {64, 48, 64, 30},  {1, 1, 1, 1},
                              {60, 40, 90, 20},     {40, 60, 20, 75},  {30, 20, 45, 32}};
    for (const SizePair& p : pairs) {
        SCOPED_TRACE(std::to_string(p.srcWidth) + "x" + std::to_string(p.srcHeight) + " -> " +
                     std::to_string(p.smallWidth) + "x" + std::to_string(p.smallHeight));
        const int alignment = velmora_test::imageAlignment(p.srcWidth, p.srcHeight);
        RgbImage input =
            velmora_test::patternImage(Pattern::kTexture, p.srcWidth, p.srcHeight, alignment, 3);
        RgbImage guide = velmora_test::guideFor(Pattern::kTexture, p.smallWidth, p.smallHeight, 3);
        std::vector<unsigned char> reference(input.bytes.size(), velmora_test::kSentinel);
        ASSERT_EQ(guideFilterGpu(input.data(), guide.data(), reference.data(), p.srcHeight,
                                 p.srcWidth, p.smallHeight, p.smallWidth),
                  0);

        std::vector<unsigned char> ruled(input.bytes.size(), velmora_test::kSentinel);
        const GuideFilterGpuImage in = {input.data(), p.srcWidth, p.srcHeight,
                                        static_cast<int>(input.pitch), kRgb};
        const GuideFilterGpuImage small = {guide.data(), p.smallWidth, p.smallHeight,
                                           static_cast<int>(guide.pitch), kRgb};
        const GuideFilterGpuImage out = {ruled.data(), p.srcWidth, p.srcHeight,
                                         static_cast<int>(input.pitch), kRgb};
        ASSERT_EQ(guideFilterGpuEx(&in, &small, &out, nullptr), 0) << guideFilterGpuLastError();
        EXPECT_EQ(ruled, reference);

        std::vector<unsigned char> framed(input.bytes.size(), velmora_test::kSentinel);
        const GuideFilterGpuImage frameOut = {framed.data(), p.srcWidth, p.srcHeight,
                                              static_cast<int>(input.pitch), kRgb};
        GuideFilterGpuSession* session = nullptr;
        ASSERT_EQ(guideFilterGpuSessionCreate(&session), 0);
        EXPECT_EQ(guideFilterGpuSessionProcessEx(session, &in, &small, &frameOut, nullptr), 0)
            << guideFilterGpuLastError();
        EXPECT_EQ(guideFilterGpuSessionDestroy(session), 0);
        EXPECT_TRUE(velmora_test::withinSessionBound(framed, reference));

        const CallerImage tightInput = callerImageOf(input, kRgb, 0);
        const CallerImage tightGuide = callerImageOf(guide, kRgb, 0);
        CallerImage tightOutput =
            blankCallerImage(p.srcWidth, p.srcHeight, kRgb, 0, velmora_test::kSentinel);
        const GuideFilterGpuOptions defaults = optionsWithEps(0.0f);
        ASSERT_EQ(guideFilterGpuEx(&tightInput.image, &tightGuide.image, &tightOutput.image,
                                   &defaults),
                  0);
        std::vector<unsigned char> tight = rgbOf(tightOutput, input.pitch);
        for (int y = 0; y < p.srcHeight; ++y)  // padding of the rule's rows aside
            std::fill(tight.begin() + y * input.pitch + p.srcWidth * 3,
                      tight.begin() + std::min(tight.size(), (y + 1) * input.pitch),
                      velmora_test::kSentinel);
        EXPECT_EQ(tight, reference);
    }
}

// A request with one argument spoilt.
struct Request {
    ExRun run;
    GuideFilterGpuImage input, guide, output;
    GuideFilterGpuOptions options = optionsWithEps(1.0f);
    const GuideFilterGpuImage* inputArg = &input;
    const GuideFilterGpuImage* guideArg = &guide;
    const GuideFilterGpuImage* outputArg = &output;
    const GuideFilterGpuOptions* optionsArg = &options;

    Request() : run(prepare({"", 101, 60, 40, 20, kRgba, kRgb, kBgra, 0, 1.0f}, 9)) {
        input = run.callerInput.image;
        guide = run.callerGuide.image;
        output = run.output.image;
    }
};

struct RefusalCase {
    const char* text;  // the last error, after the entry point's name and ": "
    void (*spoil)(Request&);
    bool beforeEgl;  // decided without any EGL call
};

const RefusalCase kRefusals[] = {
    {"input is null", [](Request& r) { r.inputArg = nullptr; }, true},
    {"guide is null", [](Request& r) { r.guideArg = nullptr; }, true},
    {"output is null", [](Request& r) { r.outputArg = nullptr; }, true},
    {"guide.data is null", [](Request& r) { r.guide.data = nullptr; }, true},
    {"output size 0x60 is not positive", [](Request& r) { r.output.width = 0; }, true},
    {"input size 101x-3 is not positive", [](Request& r) { r.input.height = -3; }, true},
    {"input.pixelFormat 99 is not GUIDE_FILTER_GPU_RGB8, _RGBA8, _BGRA8, _YUV420, _R8, _R16, _R16F or _R32F",
     [](Request& r) { r.input.pixelFormat = 99; }, true},
    {"input.pixelFormat GUIDE_FILTER_GPU_YUV420 has 3 planes, which a GuideFilterGpuImage cannot "
     "hold: pass a GuideFilterGpuFrame",
     [](Request& r) { r.input.pixelFormat = GUIDE_FILTER_GPU_YUV420; }, true},
    {"guide.rowStride 119 is below its 120 bytes of pixels a row",
     [](Request& r) { r.guide.rowStride = 119; }, true},
    {"output.rowStride -4 is below its 404 bytes of pixels a row",
     [](Request& r) { r.output.rowStride = -4; }, true},
    {"output size 100x60 differs from the input's 101x60", [](Request& r) { r.output.width = 100; },
     true},
    {"options.structSize 4 is below the 8 bytes read",
     [](Request& r) { r.options.structSize = 4; }, true},
    {"options.eps -1 is not a finite value of 0 or more", [](Request& r) { r.options.eps = -1.0f; },
     true},
    {"options.eps nan is not a finite value of 0 or more",
     [](Request& r) { r.options.eps = std::numeric_limits<float>::quiet_NaN(); }, true},
    {"options.eps inf is not a finite value of 0 or more",
     [](Request& r) { r.options.eps = std::numeric_limits<float>::infinity(); }, true},
    // Below it the colour model's fit follows its statistics' rounding.
    {"options.eps 0.005 is below 0.01, the smallest the colour model takes (0: its default, 1)",
     [](Request& r) {
         r.options.model = GUIDE_FILTER_GPU_MODEL_COLOR;
         r.options.eps = 0.005f;
     },
     true},
    {"options.model 3 is not GUIDE_FILTER_GPU_MODEL_PER_CHANNEL, _COLOR or _BILATERAL_GRID",
     [](Request& r) { r.options.model = 3; }, true},
    {"options.model -1 is not GUIDE_FILTER_GPU_MODEL_PER_CHANNEL, _COLOR or _BILATERAL_GRID",
     [](Request& r) { r.options.model = -1; }, true},
    {"options.gridCell 3 is outside 4 to 64 (0: the default)",
     [](Request& r) {
         r.options.model = GUIDE_FILTER_GPU_MODEL_BILATERAL_GRID;
         r.options.gridCell = 3;
     },
     true},
    {"options.gridCell 65 is outside 4 to 64 (0: the default)",
     [](Request& r) {
         r.options.model = GUIDE_FILTER_GPU_MODEL_BILATERAL_GRID;
         r.options.gridCell = 65;
     },
     true},
    {"options.gridBins 33 is outside 4 to 32 (0: the default)",
     [](Request& r) {
         r.options.model = GUIDE_FILTER_GPU_MODEL_BILATERAL_GRID;
         r.options.gridBins = 33;
     },
     true},
    {"options.gridBins -4 is outside 4 to 32 (0: the default)",
     [](Request& r) {
         r.options.model = GUIDE_FILTER_GPU_MODEL_BILATERAL_GRID;
         r.options.gridBins = -4;
     },
     true},
    {"options.smoothness -0.5 is not a finite value above 0 (0: the default)",
     [](Request& r) {
         r.options.model = GUIDE_FILTER_GPU_MODEL_BILATERAL_GRID;
         r.options.smoothness = -0.5f;
     },
     true},
    {"options.smoothness inf is not a finite value above 0 (0: the default)",
     [](Request& r) {
         r.options.model = GUIDE_FILTER_GPU_MODEL_BILATERAL_GRID;
         r.options.smoothness = std::numeric_limits<float>::infinity();
     },
     true},
    {"options.radius 33 is outside 0 to 32", [](Request& r) { r.options.radius = 33; }, true},
    {"options.radius -1 is outside 0 to 32",
     [](Request& r) {
         r.options.model = GUIDE_FILTER_GPU_MODEL_COLOR;
         r.options.radius = -1;
     },
     true},
    // Beyond every GL_MAX_TEXTURE_SIZE: known only once a context exists.
    {"input size 65537x1 is beyond GL_MAX_TEXTURE_SIZE",
     [](Request& r) {
         static std::vector<unsigned char> wide(65537 * 4);
         r.input = {wide.data(), 65537, 1, 65537 * 4, kRgba};
         r.output = r.input;
         r.guide.height = 1;
     },
     false},
};

// Each refused argument: -16, its text, the output untouched, and (where it
// needs no context) no EGL work.
TEST_F(GuideFilterGpuEx, RefusesEachBadArgumentWithItsText) {
    for (const RefusalCase& c : kRefusals) {
        SCOPED_TRACE(c.text);
        fault::reset();
        Request r;
        c.spoil(r);
        EXPECT_EQ(guideFilterGpuEx(r.inputArg, r.guideArg, r.outputArg, r.optionsArg), kInvalid);
        EXPECT_EQ(std::string(guideFilterGpuLastError()).rfind(std::string("guideFilterGpuEx: ") + c.text, 0), 0u)
            << guideFilterGpuLastError();
        if (c.beforeEgl) {
            EXPECT_EQ(fault::calls("eglGetDisplay"), 0);
        }
        EXPECT_TRUE(untouched(r.run.output));
    }
}

// NULL options are the defaults; a larger options record is accepted, its
// later fields unread; a record of the first extended calls (structSize 8,
// eps only) is the per-channel model whatever the bytes after it hold.
TEST_F(GuideFilterGpuEx, TakesNullOptionsAndLargerOrShorterOptionRecords) {
    struct LaterOptions {
        GuideFilterGpuOptions known;
        double later[3];
    };
    Request withNull;
    withNull.optionsArg = nullptr;
    ASSERT_EQ(guideFilterGpuEx(withNull.inputArg, withNull.guideArg, withNull.outputArg, nullptr),
              0);
    const LaterOptions larger = {{sizeof(LaterOptions), 0.0f, GUIDE_FILTER_GPU_MODEL_PER_CHANNEL, 0, 0, 0, 0.0f},
                                 {-1.0, NAN, 1e300}};
    // Beyond its 8 bytes the short record holds what no call may take.
    const GuideFilterGpuOptions shortRecord = {8, 0.0f, 7, -5, 3, 99, -1.0f};
    for (const GuideFilterGpuOptions* options : {&larger.known, &shortRecord}) {
        SCOPED_TRACE(options->structSize);
        Request r;
        ASSERT_EQ(guideFilterGpuEx(r.inputArg, r.guideArg, r.outputArg, options), 0)
            << guideFilterGpuLastError();
        EXPECT_EQ(std::memcmp(withNull.run.output.buffer->data(), r.run.output.buffer->data(),
                              r.run.output.buffer->size()),
                  0);
    }
}

// Statuses and texts beyond the arguments: the EGL layer's own status, the
// plain call's failures, the session's handle, and a text kept per thread.
TEST_F(GuideFilterGpuEx, StatusesAndTextsSayWhy) {
    Request r;
    fault::failCall("eglInitialize", EGL_NOT_INITIALIZED, 0, -1);
    EXPECT_EQ(guideFilterGpuEx(r.inputArg, r.guideArg, r.outputArg, r.optionsArg),
              GUIDE_FILTER_GPU_EGL_INITIALIZE);
    EXPECT_STREQ(guideFilterGpuLastError(),
                 "guideFilterGpuEx: no EGL context could be made (EGL status -5)");
    EXPECT_TRUE(untouched(r.run.output));
    fault::reset();

    unsigned char pixel[4] = {1, 2, 3, 4};
    EXPECT_EQ(guideFilterGpu(nullptr, pixel, pixel, 1, 1, 1, 1), GUIDE_FILTER_GPU_PIPELINE_FAILED);
    EXPECT_STREQ(guideFilterGpuLastError(), "test velmora guide filter refused a null input buffer");
    EXPECT_EQ(guideFilterGpu(pixel, pixel, pixel, 1, 1, 1, 1), 0);
    EXPECT_STREQ(guideFilterGpuLastError(), "");

    EXPECT_EQ(guideFilterGpuSessionProcessEx(nullptr, r.inputArg, r.guideArg, r.outputArg, nullptr),
              GUIDE_FILTER_GPU_SESSION_BAD_HANDLE);
    EXPECT_STREQ(guideFilterGpuLastError(), "guide filter session process refused an unknown handle");

    std::string otherThread;
    std::thread([&] {
        Request spoilt;
        spoilt.input.width = 0;
        guideFilterGpuEx(spoilt.inputArg, spoilt.guideArg, spoilt.outputArg, nullptr);
        otherThread = guideFilterGpuLastError();
    }).join();
    EXPECT_EQ(otherThread.rfind("guideFilterGpuEx: input size 0x60", 0), 0u) << otherThread;
    EXPECT_STREQ(guideFilterGpuLastError(), "guide filter session process refused an unknown handle");
}

// The session's combine stores each output layout itself (RGB8 rows packed,
// RGBA8 and BGRA8 with the input's alpha): every layout, tight and padded
// rows, both models, and in place, within the session's bound of
// guideFilterGpuEx's bytes, padding untouched and the alpha the input's.
TEST_F(GuideFilterGpuEx, SessionFramesOfEveryLayoutMatchTheOneShotCall) {
    struct LayoutCase {
        FormatCase format;
        int model, radius;
        bool inPlace;
    };
    const int kColour = GUIDE_FILTER_GPU_MODEL_COLOR;
    const int kPerChannel = GUIDE_FILTER_GPU_MODEL_PER_CHANNEL;
    const LayoutCase cases[] = {
        {{"rgb to rgb, tight, width 4n+1", 101, 60, 40, 20, kRgb, kRgb, kRgb, 0, 1.0f},
         kPerChannel, 0, false},
        {{"rgb to rgb, padded, width 4n+2", 102, 63, 34, 21, kRgb, kRgba, kRgb, 5, 30.0f},
         kColour, 2, false},
        {{"rgb to rgb, width 4n+3, copy", 63, 48, 63, 30, kRgb, kRgb, kRgb, 1, 30.0f},
         kPerChannel, 0, false},
        {{"rgba to rgba, padded", 135, 90, 45, 30, kRgba, kRgb, kRgba, 3, 30.0f},
         kPerChannel, 0, false},
        {{"rgba to rgba, in place", 101, 60, 40, 20, kRgba, kRgb, kRgba, 4, 30.0f},
         kColour, 0, true},
        {{"bgra to bgra, in place, per channel", 100, 61, 50, 20, kBgra, kRgba, kBgra, 4, 1.0f},
         kPerChannel, 2, true},
        // The same sizes as the next case: the result changes layout in one session.
        {{"rgb to rgb, then the same sizes to rgba", 192, 108, 64, 36, kRgb, kBgra, kRgb, 0, 200.0f},
         kColour, 8, false},
        {{"rgb to rgba: alpha 255", 192, 108, 64, 36, kRgb, kBgra, kRgba, 0, 200.0f},
         kColour, 8, false},
        {{"rgba to bgra, rows of whole pixels", 64, 48, 16, 12, kRgba, kRgba, kBgra, 12, 1.0f},
         kColour, 0, false},
        {{"bgra to rgb, odd sizes", 37, 29, 11, 9, kBgra, kBgra, kRgb, 0, 1.0f},
         kPerChannel, 0, false},
    };
    const auto run = [](const LayoutCase& c, ExRun& images, GuideFilterGpuSession* session) {
        const GuideFilterGpuOptions options = {sizeof(GuideFilterGpuOptions), c.format.eps,
                                               c.model, c.radius, 0, 0, 0.0f};
        const GuideFilterGpuImage* output =
            c.inPlace ? &images.callerInput.image : &images.output.image;
        return session == nullptr
                   ? guideFilterGpuEx(&images.callerInput.image, &images.callerGuide.image, output,
                                      &options)
                   : guideFilterGpuSessionProcessEx(session, &images.callerInput.image,
                                                    &images.callerGuide.image, output, &options);
    };
    const auto outputOf = [](const LayoutCase& c, const ExRun& images) {
        const CallerImage& image = c.inPlace ? images.callerInput : images.output;
        const unsigned char* data = image.buffer->data();
        return std::vector<unsigned char>(data, data + image.buffer->size());
    };
    // guideFilterGpuEx ends the display: every reference before the session.
    std::vector<std::vector<unsigned char>> expected;
    uint32_t seed = 40;
    for (const LayoutCase& c : cases) {
        ExRun images = prepare(c.format, seed++);
        ASSERT_EQ(run(c, images, nullptr), 0) << c.format.name << guideFilterGpuLastError();
        expected.push_back(outputOf(c, images));
    }
    GuideFilterGpuSession* session = nullptr;
    ASSERT_EQ(guideFilterGpuSessionCreate(&session), 0);
    seed = 40;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const LayoutCase& c = cases[i];
        SCOPED_TRACE(c.format.name);
        ExRun images = prepare(c.format, seed++);
        ASSERT_EQ(run(c, images, session), 0) << guideFilterGpuLastError();
        const velmora_test::ByteDifference d =
            velmora_test::byteDifference(outputOf(c, images), expected[i]);
        std::printf("[ session  ] %-40s %s\n", c.format.name, d.describe().c_str());
        EXPECT_TRUE(velmora_test::withinSessionBound(d)) << d.describe();
        const OutputDamage damage =
            damageOf(c.inPlace ? images.callerInput : images.output, c.format.inputFormat != kRgb);
        EXPECT_EQ(damage.wrongAlpha, 0);
        if (!c.inPlace) {  // the input's padding is not blank
            EXPECT_EQ(damage.touchedPadding, 0);
        }
    }
    EXPECT_EQ(guideFilterGpuSessionDestroy(session), 0);
}

// The session's extended frames: the bytes of guideFilterGpuEx, the caches of
// Process (a repeated size pair builds nothing), the exact downscale kept
// apart from Process, which still refuses a pair whose table does not close.
TEST_F(GuideFilterGpuEx, SessionFramesReuseTheCachesAndMatchTheOneShotCall) {
    const FormatCase exact = {"", 4001, 6, 1600, 3, kRgba, kBgra, kRgba, 12, 30.0f};
    const FormatCase table = {"", 108, 192, 48, 108, kRgb, kRgb, kBgra, 0, 1.0f};
    if (velmora_test::beyondTextureLimit("exact area frames", exact.srcWidth, exact.srcHeight))
        GTEST_SKIP();
    ExRun oneShot[2] = {prepare(exact, 5), prepare(table, 6)};
    const GuideFilterGpuOptions exactOptions = optionsWithEps(exact.eps);
    for (ExRun& run : oneShot)  // before the session: guideFilterGpuEx ends the display
        ASSERT_EQ(guideFilterGpuEx(&run.callerInput.image, &run.callerGuide.image,
                                   &run.output.image, &run == oneShot ? &exactOptions : nullptr),
                  0);

    GuideFilterGpuSession* session = nullptr;
    ASSERT_EQ(guideFilterGpuSessionCreate(&session), 0);
    // Each pair twice in a row, then both again: a repeated pair makes no GL
    // object, a returning one builds no program.
    const int order[] = {0, 0, 1, 1, 0, 1};
    fault::GlObjects previous = fault::createdGlObjects();
    fault::GlObjects afterFirstOfEach;
    for (size_t i = 0; i < sizeof order / sizeof order[0]; ++i) {
        const bool isExact = order[i] == 0;
        const ExRun& reference = oneShot[order[i]];
        ExRun again = prepare(isExact ? exact : table, isExact ? 5 : 6);
        ASSERT_EQ(guideFilterGpuSessionProcessEx(session, &again.callerInput.image,
                                                 &again.callerGuide.image, &again.output.image,
                                                 isExact ? &exactOptions : nullptr),
                  0)
            << guideFilterGpuLastError();
        const auto bytesOf = [](const ExRun& run) {
            const unsigned char* data = run.output.buffer->data();
            return std::vector<unsigned char>(data, data + run.output.buffer->size());
        };
        EXPECT_TRUE(velmora_test::withinSessionBound(bytesOf(again), bytesOf(reference)));
        const fault::GlObjects now = fault::createdGlObjects();
        if (i == 1 || i == 3) {
            EXPECT_EQ(fault::describe(now), fault::describe(previous)) << "frame " << i;
        }
        if (i == 2) afterFirstOfEach = now;
        if (i >= 4) {
            EXPECT_EQ(now.programs, afterFirstOfEach.programs) << "frame " << i;
            EXPECT_EQ(now.shaders, afterFirstOfEach.shaders) << "frame " << i;
        }
        previous = now;
    }

    // Process of the pair the table refuses fails as it always did, though
    // the exact downscale of that pair is cached.
    const int alignment = velmora_test::imageAlignment(exact.srcWidth, exact.srcHeight);
    RgbImage input = velmora_test::patternImage(Pattern::kTexture, exact.srcWidth,
                                                exact.srcHeight, alignment, 5);
    RgbImage guide =
        velmora_test::guideFor(Pattern::kTexture, exact.smallWidth, exact.smallHeight, 5);
    std::vector<unsigned char> output(input.bytes.size(), velmora_test::kSentinel);
    EXPECT_EQ(guideFilterGpuSessionProcess(session, input.data(), guide.data(), output.data(),
                                           exact.srcHeight, exact.srcWidth, exact.smallHeight,
                                           exact.smallWidth),
              GUIDE_FILTER_GPU_PIPELINE_FAILED);
    EXPECT_STREQ(guideFilterGpuLastError(),
                 "the downscale of 4001x6 -> 1600x3 could not be made (its weight table or its "
                 "program)");

    // Sessions no longer exclude each other: a second one opens beside it.
    GuideFilterGpuSession* second = nullptr;
    EXPECT_EQ(guideFilterGpuSessionCreate(&second), 0) << guideFilterGpuLastError();
    EXPECT_EQ(guideFilterGpuSessionDestroy(second), 0);

    // The session refuses what guideFilterGpuEx refuses, under its own name.
    Request r;
    r.guide.rowStride = 119;
    EXPECT_EQ(guideFilterGpuSessionProcessEx(session, r.inputArg, r.guideArg, r.outputArg,
                                             r.optionsArg),
              kInvalid);
    EXPECT_STREQ(guideFilterGpuLastError(),
                 "guideFilterGpuSessionProcessEx: guide.rowStride 119 is below its 120 bytes of "
                 "pixels a row");
    EXPECT_TRUE(untouched(r.run.output));
    EXPECT_EQ(guideFilterGpuSessionDestroy(session), 0);
}

}  // namespace
