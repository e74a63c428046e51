// A session's frames against guideFilterGpu, within a step on a few bytes, across the four
// downscale bodies and the copy path, with the sizes changing between frames.

#include <GLES3/gl31.h>
#include <android/log.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../guide_filter/filter_test_images.h"
#include "algorithm/velmora_gpu_handle.h"
#include "algorithm/velmora_gpu_session.h"
#include "byte_difference.h"
#include "cpu_guided_filter.h"
#include "gl_fault.h"
#include "gl_fault_pipeline.h"
#include "log_capture.h"

using velmora_test::Pattern;
using velmora_test::RgbImage;

namespace {

constexpr size_t kTail = 64;  // sentinel bytes after the output image

struct Frame {
    const char* what;
    int srcWidth, srcHeight, smallWidth, smallHeight;
    Pattern pattern;
    uint32_t seed;
};

// Consecutive frames of one stream. Repeated size pairs reuse the textures
// (same sizes, new pixels) or come back to a cached downscale program.
const Frame kFrames[] = {
    {"whole ratios 3 x 3", 240, 180, 80, 60, Pattern::kTexture, 1},
    {"same sizes, new pixels", 240, 180, 80, 60, Pattern::kPhoto, 2},
    {"fractional width", 250, 180, 80, 60, Pattern::kTexture, 3},
    {"fractional height, odd width (rows at 2)", 243, 190, 81, 60, Pattern::kTexture, 4},
    {"fractional both", 1001, 999, 320, 240, Pattern::kPhoto, 5},
    {"copy: equal sizes", 64, 48, 64, 48, Pattern::kTexture, 6},
    {"copy: wider guide", 64, 48, 80, 40, Pattern::kTexture, 7},
    {"back to whole ratios", 240, 180, 80, 60, Pattern::kTexture, 8},
    {"guide rows padded", 1080, 1920, 270, 480, Pattern::kFirstRow, 9},
    {"full HD", 1920, 1080, 640, 360, Pattern::kPhoto, 10},
    {"fractional width again", 250, 180, 80, 60, Pattern::kUniform, 11},
    // Tables of 25,568 bytes: a storage block on a 16 KiB uniform-block limit.
    {"tables beyond 16 KiB", 1920, 1080, 1021, 577, Pattern::kPhoto, 12},
};

struct FrameImages {
    RgbImage input, guide;
};

FrameImages imagesOf(const Frame& f) {
    const int alignment = velmora_test::imageAlignment(f.srcWidth, f.srcHeight);
    return {velmora_test::patternImage(f.pattern, f.srcWidth, f.srcHeight, alignment, f.seed),
            velmora_test::guideFor(f.pattern, f.smallWidth, f.smallHeight, f.seed)};
}

std::vector<unsigned char> sentinelOutput(const Frame& f) {
    const int alignment = velmora_test::imageAlignment(f.srcWidth, f.srcHeight);
    const size_t pitch = velmora_test::rgbPitch(f.srcWidth, alignment);
    return std::vector<unsigned char>(
        velmora_test::imageBytes(f.srcWidth, f.srcHeight, pitch) + kTail, velmora_test::kSentinel);
}

// Within one step of guideFilterGpu's bytes on at most 0.5 % of the values
// (the session's combine interpolates the coefficients itself); the share
// measured is printed.
void expectSessionBytes(const std::vector<unsigned char>& output,
                        const std::vector<unsigned char>& expected, const std::string& what) {
    const velmora_test::ByteDifference d = velmora_test::byteDifference(output, expected);
    EXPECT_TRUE(velmora_test::withinSessionBound(d)) << what << ": " << d.describe();
    std::printf("%s: %s\n", what.c_str(), d.describe().c_str());
}

TEST(GuideFilterSessionEquality, EveryFrameMatchesGuideFilterGpu) {
    // guideFilterGpu terminates the process's EGL display, so every reference
    // frame is made before the session exists.
    std::vector<FrameImages> images;
    std::vector<std::vector<unsigned char>> expected;
    for (const Frame& f : kFrames) {
        images.push_back(imagesOf(f));
        expected.push_back(sentinelOutput(f));
        ASSERT_EQ(guideFilterGpu(images.back().input.data(), images.back().guide.data(),
                                 expected.back().data(), f.srcHeight, f.srcWidth, f.smallHeight,
                                 f.smallWidth),
                  0)
            << f.what;
    }

    velmora_test::LogCapture capture;
    velmora_test::fault::clearPipelineLog();
    GuideFilterGpuSession* session = nullptr;
    ASSERT_EQ(guideFilterGpuSessionCreate(&session), 0) << capture.dump();
    ASSERT_NE(session, nullptr);
    for (size_t i = 0; i < std::size(kFrames); ++i) {
        const Frame& f = kFrames[i];
        std::vector<unsigned char> output = sentinelOutput(f);
        ASSERT_EQ(guideFilterGpuSessionProcess(session, images[i].input.data(),
                                               images[i].guide.data(), output.data(), f.srcHeight,
                                               f.srcWidth, f.smallHeight, f.smallWidth),
                  0)
            << f.what << "\n" << capture.dump();
        expectSessionBytes(output, expected[i], "frame " + std::to_string(i) + " " + f.what);
    }
    EXPECT_EQ(guideFilterGpuSessionDestroy(session), 0);
    EXPECT_EQ(capture.count("", ANDROID_LOG_ERROR), 0) << capture.dump();

    // The stream went through each of the four downscale bodies.
    struct Body {
        const char* what;
        bool widthTable, heightTable;
    };
    const Body bodies[] = {{"whole ratios", false, false},
                           {"fractional width", true, false},
                           {"fractional height", false, true},
                           {"fractional both", true, true}};
    for (const Body& body : bodies) {
        int compiled = 0;
        for (const std::string& text : velmora_test::fault::shaderSources()) {
            if (text.find("output_image") == std::string::npos) continue;  // not a downscale
            compiled += (text.find("w_params_info") != std::string::npos) == body.widthTable &&
                        (text.find("h_params_info") != std::string::npos) == body.heightTable;
        }
        EXPECT_GT(compiled, 0) << body.what;
    }
}

// Where the context does not render a format the session prefers, it falls
// back like guideFilterGpu and keeps within its bound: the means as the bits of
// their floats (RGBA32UI), or RGB16F coefficients. Where it renders to no
// 16-bit float colour buffer at all, both refuse with the same text, the
// session at open.
TEST(GuideFilterSessionEquality, FramesMatchWhenAFormatDoesNotRender) {
    struct FallbackCase {
        const char* what;
        std::vector<int> refused;  // internal formats that render nowhere
    };
    const FallbackCase cases[] = {
        {"RGBA32F means refused", {GL_RGBA32F}},
        {"RGBA16F coefficients refused", {GL_RGBA16F}},
        {"no float colour buffer", {GL_RGBA32F, GL_RGBA16F, GL_RGB16F}},
    };
    const Frame frames[] = {kFrames[0], kFrames[4], kFrames[5]};
    const char* const kNoHalfFloat = "the context renders to no 16-bit float colour buffer";
    const auto refuse = [](const std::vector<int>& formats) {
        velmora_test::fault::reset();
        for (int format : formats) velmora_test::fault::refuseColorFormat(format);
    };
    for (const FallbackCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<FrameImages> images;
        std::vector<std::vector<unsigned char>> expected;
        bool refusedEverywhere = false;
        for (const Frame& f : frames) {
            images.push_back(imagesOf(f));
            expected.push_back(sentinelOutput(f));
            refuse(c.refused);
            const int status = guideFilterGpu(images.back().input.data(), images.back().guide.data(),
                                              expected.back().data(), f.srcHeight, f.srcWidth,
                                              f.smallHeight, f.smallWidth);
            refusedEverywhere = std::string(guideFilterGpuLastError()).find(kNoHalfFloat) !=
                                std::string::npos;
            ASSERT_EQ(status, refusedEverywhere ? -11 : 0) << f.what << guideFilterGpuLastError();
        }
        refuse(c.refused);
        GuideFilterGpuSession* session = nullptr;
        const int opened = guideFilterGpuSessionCreate(&session);
        if (refusedEverywhere) {
            EXPECT_EQ(opened, -11);
            EXPECT_EQ(session, nullptr);
            EXPECT_NE(std::string(guideFilterGpuLastError()).find(kNoHalfFloat), std::string::npos)
                << guideFilterGpuLastError();
            continue;
        }
        ASSERT_EQ(opened, 0) << guideFilterGpuLastError();
        for (size_t i = 0; i < std::size(frames); ++i) {
            const Frame& f = frames[i];
            std::vector<unsigned char> output = sentinelOutput(f);
            ASSERT_EQ(guideFilterGpuSessionProcess(session, images[i].input.data(),
                                                   images[i].guide.data(), output.data(),
                                                   f.srcHeight, f.srcWidth, f.smallHeight,
                                                   f.smallWidth),
                      0)
                << f.what;
            expectSessionBytes(output, expected[i], std::string(c.what) + ", " + f.what);
        }
        EXPECT_EQ(guideFilterGpuSessionDestroy(session), 0);
        velmora_test::fault::reset();
    }
}

// A session keeps one small target of 32-bit floats, b's (the means of the
// input and the guide stay in registers): RGBA32F, or its bits in RGBA32UI
// where RGBA32F does not render.
TEST(GuideFilterSessionEquality, KeepsOnlyBAsThirtyTwoBitFloats) {
    const Frame& f = kFrames[0];
    FrameImages images = imagesOf(f);
    for (const int refused : {0, GL_RGBA32F}) {
        SCOPED_TRACE(refused);
        velmora_test::fault::reset();
        if (refused != 0) velmora_test::fault::refuseColorFormat(refused);
        GuideFilterGpuSession* session = nullptr;
        ASSERT_EQ(guideFilterGpuSessionCreate(&session), 0) << guideFilterGpuLastError();
        velmora_test::fault::clearPipelineLog();  // the open's probes aside
        std::vector<unsigned char> output = sentinelOutput(f);
        ASSERT_EQ(guideFilterGpuSessionProcess(session, images.input.data(), images.guide.data(),
                                               output.data(), f.srcHeight, f.srcWidth,
                                               f.smallHeight, f.smallWidth),
                  0);
        EXPECT_EQ(guideFilterGpuSessionDestroy(session), 0);
        int floatTargets = 0;
        for (int format : velmora_test::fault::texImageFormats())
            floatTargets += format == GL_RGBA32F || format == GL_RGBA32UI;
        EXPECT_EQ(floatTargets, 1);
    }
    velmora_test::fault::reset();
}

// Channels whose input is a hard checkerboard of 30 and 210 in 16-pixel
// squares while their guide has nothing to do with it (ramps, a sawtooth):
// the fitted coefficients are extreme (outputs far from the input, a·I and b
// far apart), where the half-float means of a and b come close to a step, and
// the two calls' different roundings on the way to them (guideFilterGpu
// derives b at each tap, the session once per small pixel as a 32-bit float)
// can move a value by up to 3 steps. Such values
// must stay rare, and at each of them the session is within a step of the CPU
// model in single precision: guideFilterGpu's value is the one further off.
TEST(GuideFilterSessionEquality, UnrelatedGuidesOverACheckerboardStayWithinTheWiderBound) {
    struct Case {
        int smallWidth, smallHeight;
    };
    for (const Case& c : {Case{640, 360}, Case{480, 270}, Case{1321, 743}, Case{1654, 930}}) {
        const int width = 1920, height = 1080;
        SCOPED_TRACE(std::to_string(c.smallWidth) + "x" + std::to_string(c.smallHeight));
        RgbImage input = velmora_test::blankImage(width, height, 4, 0);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                for (int k = 0; k < 3; ++k)
                    input.bytes[size_t(y) * input.pitch + size_t(x) * 3 + k] =
                        ((x / 16 + y / 16) % 2 == 0) ? 30 : 210;
        RgbImage guide = velmora_test::blankImage(c.smallWidth, c.smallHeight, 4, 0);
        for (int y = 0; y < c.smallHeight; ++y)
            for (int x = 0; x < c.smallWidth; ++x) {
                unsigned char* p = &guide.bytes[size_t(y) * guide.pitch + size_t(x) * 3];
                p[0] = static_cast<unsigned char>(255 * x / (c.smallWidth - 1));
                p[1] = static_cast<unsigned char>(255 * y / (c.smallHeight - 1));
                p[2] = static_cast<unsigned char>((x * 7 + y * 3) % 256);
            }
        const GuideFilterGpuImage in = {input.data(), width, height, int(input.pitch),
                                        GUIDE_FILTER_GPU_RGB8};
        const GuideFilterGpuImage small = {guide.data(), c.smallWidth, c.smallHeight,
                                           int(guide.pitch), GUIDE_FILTER_GPU_RGB8};
        std::vector<unsigned char> expected(input.bytes.size()), output(input.bytes.size());
        const GuideFilterGpuImage oneShot = {expected.data(), width, height, int(input.pitch),
                                             GUIDE_FILTER_GPU_RGB8};
        const GuideFilterGpuImage frame = {output.data(), width, height, int(input.pitch),
                                           GUIDE_FILTER_GPU_RGB8};
        ASSERT_EQ(guideFilterGpuEx(&in, &small, &oneShot, nullptr), 0) << guideFilterGpuLastError();
        GuideFilterGpuSession* session = nullptr;
        ASSERT_EQ(guideFilterGpuSessionCreate(&session), 0) << guideFilterGpuLastError();
        ASSERT_EQ(guideFilterGpuSessionProcessEx(session, &in, &small, &frame, nullptr), 0)
            << guideFilterGpuLastError();
        EXPECT_EQ(guideFilterGpuSessionDestroy(session), 0);

        const velmora_test::ByteDifference d = velmora_test::byteDifference(output, expected);
        EXPECT_TRUE(velmora_test::withinSessionBoundOnAnyInput(d)) << d.describe();
        std::printf("checkerboard under unrelated guides, %dx%d: %s\n", c.smallWidth,
                    c.smallHeight, d.describe().c_str());
        velmora_test::CpuFilterRequest request = {
            input.data(), guide.data(), width, height, c.smallWidth, c.smallHeight, 1.0f,
            velmora_test::MeanStorage::kFloat32};
        std::vector<unsigned char> model = velmora_test::cpuGuidedFilter(request);
        if (model.empty()) {  // the tables do not close: the exact area downscale, as the filter
            request.downscale = velmora_test::AreaDownscale::kExact;
            model = velmora_test::cpuGuidedFilter(request);
        }
        ASSERT_EQ(model.size(), output.size());
        for (size_t i = 0; i < output.size(); ++i) {
            if (std::abs(int(output[i]) - int(expected[i])) <= 1) continue;
            EXPECT_LE(std::abs(int(output[i]) - int(model[i])), 1)
                << "value " << i << ": session " << int(output[i]) << ", guideFilterGpu "
                << int(expected[i]) << ", the CPU model " << int(model[i]);
        }
    }
}

}  // namespace
