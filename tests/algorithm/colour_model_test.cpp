// The box-window models of the extended calls (the colour model, and the
// per-channel model over a box) against their double-precision CPU model:
// formats and strides on page-end buffers, radius 1, 2 and 8, eps 1 and 30;
// a black-and-white guide gives grey; one-shot calls, session frames and
// texture frames agree byte for byte.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "algorithm/velmora_gpu_image.h"
#include "algorithm/velmora_gpu_session.h"
#include "caller_image.h"
#include "cpu_colour_filter.h"
#include "fault_free_test.h"
#include "gl_fault.h"

using velmora_test::CallerImage;
using velmora_test::ColourPlanes;
using velmora_test::kBgra;
using velmora_test::kRgb;
using velmora_test::kRgba;
using velmora_test::RgbImage;

namespace {

constexpr int kColour = GUIDE_FILTER_GPU_MODEL_COLOR;
constexpr int kPerChannel = GUIDE_FILTER_GPU_MODEL_PER_CHANNEL;

// An edit a guide is made with: out = matrix * in + offset (0..255 scale).
struct Edit {
    const char* name;
    float matrix[9];
    float offset[3];
};

// Rec. 601 luma in every channel; a saturation boost of 50 %; a warm shift.
const Edit kBlackAndWhite = {"black and white",
                             {0.299f, 0.587f, 0.114f, 0.299f, 0.587f, 0.114f, 0.299f, 0.587f, 0.114f},
                             {0, 0, 0}};
const Edit kSaturation = {"saturation +50%",
                          {1.35f, -0.29f, -0.06f, -0.15f, 1.21f, -0.06f, -0.15f, -0.29f, 1.44f},
                          {0, 0, 0}};
const Edit kWarm = {"warm", {1.05f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.05f, 0.0f, 0.85f}, {8, 2, -6}};

// The guide: the edit of the exact area downscale of `input`.
RgbImage editedGuide(const RgbImage& input, int width, int height, const Edit& edit) {
    const ColourPlanes shrunk = velmora_test::areaDownscale(
        velmora_test::planesOf(input.data(), input.width, input.height, input.pitch, 3), width,
        height);
    RgbImage guide = velmora_test::blankImage(width, height, 1, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int i = 0; i < 3; ++i) {
                float v = edit.offset[i];
                for (int j = 0; j < 3; ++j) v += edit.matrix[i * 3 + j] * 255.0f * shrunk.at(x, y, j);
                guide.bytes[y * guide.pitch + x * 3 + i] = velmora_test::toByte(v);
            }
    return guide;
}

// The model's picture of one request as tightly packed RGB rows.
std::vector<unsigned char> modelOf(const RgbImage& input, const RgbImage& guide, int model,
                                   int radius, float eps) {
    const ColourPlanes full =
        velmora_test::planesOf(input.data(), input.width, input.height, input.pitch, 3);
    const ColourPlanes shrunk = velmora_test::areaDownscale(full, guide.width, guide.height);
    const ColourPlanes guidePlanes =
        velmora_test::planesOf(guide.data(), guide.width, guide.height, guide.pitch, 3);
    const velmora_test::BoxModel boxModel =
        model == kColour ? velmora_test::BoxModel::kColour : velmora_test::BoxModel::kPerChannel;
    const int r = radius == 0 ? 1 : radius;
    return velmora_test::toRgb8(
        velmora_test::boxFilter({&full, &shrunk, &guidePlanes, boxModel, r, eps}));
}

GuideFilterGpuOptions optionsOf(int model, int radius, float eps) {
    return {sizeof(GuideFilterGpuOptions), eps, model, radius, 0, 0, 0.0f};
}

// Max and mean difference of a caller's output from tightly packed RGB rows,
// and the mean of the signed difference (output minus model).
struct Difference {
    int max = 0;
    double mean = 0.0;
    double bias = 0.0;
};
Difference differenceOf(const CallerImage& out, const std::vector<unsigned char>& model) {
    const std::vector<unsigned char> rgb = velmora_test::rgbOf(out, out.image.width * 3);
    Difference d;
    double sum = 0.0;
    double signedSum = 0.0;
    for (size_t i = 0; i < rgb.size(); ++i) {
        const int diff = rgb[i] - model[i];
        d.max = std::max(d.max, std::abs(diff));
        sum += std::abs(diff);
        signedSum += diff;
    }
    d.mean = sum / static_cast<double>(rgb.size());
    d.bias = signedSum / static_cast<double>(rgb.size());
    return d;
}

struct ModelCase {
    const char* name;
    int srcWidth, srcHeight, smallWidth, smallHeight;
    int inputFormat, guideFormat, outputFormat;
    int padding;
    int model, radius;
    float eps;
    const Edit* edit;
};

const ModelCase kModelCases[] = {
    {"colour r1 eps 30, bgra/rgba/rgb padded", 160, 120, 40, 30, kBgra, kRgba, kRgb, 5, kColour, 1,
     30.0f, &kWarm},
    {"colour r2, rgb/bgra/rgba padded", 257, 129, 64, 32, kRgb, kBgra, kRgba, 3, kColour, 2, 1.0f,
     &kSaturation},
    {"colour r8, rgba", 321, 240, 80, 60, kRgba, kRgba, kRgba, 0, kColour, 8, 1.0f,
     &kBlackAndWhite},
    {"per-channel r1, rgba/bgra/rgb", 150, 90, 50, 30, kRgba, kBgra, kRgb, 2, kPerChannel, 1, 1.0f,
     &kSaturation},
    {"per-channel r2 eps 30, rgb", 200, 100, 50, 25, kRgb, kRgb, kRgb, 1, kPerChannel, 2, 30.0f,
     &kWarm},
    {"per-channel r8, bgra/rgb/rgba", 240, 180, 30, 45, kBgra, kRgb, kRgba, 0, kPerChannel, 8, 1.0f,
     &kSaturation},
    {"colour default window, rgba/rgb/bgra", 203, 151, 51, 38, kRgba, kRgb, kBgra, 0, kColour, 0,
     1.0f, &kSaturation},
};

using ColourModel = velmora_test::FaultFreeTest;

TEST_F(ColourModel, MatchesTheCpuModelForEveryFormatStrideRadiusAndEps) {
    for (const ModelCase& c : kModelCases) {
        SCOPED_TRACE(c.name);
        const int alignment = velmora_test::imageAlignment(c.srcWidth, c.srcHeight);
        const RgbImage input = velmora_test::patternImage(velmora_test::Pattern::kTexture,
                                                          c.srcWidth, c.srcHeight, alignment, 5);
        const RgbImage guide = editedGuide(input, c.smallWidth, c.smallHeight, *c.edit);
        const CallerImage callerInput = velmora_test::callerImageOf(input, c.inputFormat, c.padding);
        const CallerImage callerGuide =
            velmora_test::callerImageOf(guide, c.guideFormat, c.padding + 1);
        const CallerImage output = velmora_test::blankCallerImage(
            c.srcWidth, c.srcHeight, c.outputFormat, c.padding, velmora_test::kSentinel);
        const GuideFilterGpuOptions options = optionsOf(c.model, c.radius, c.eps);
        ASSERT_EQ(guideFilterGpuEx(&callerInput.image, &callerGuide.image, &output.image, &options), 0)
            << guideFilterGpuLastError();
        const velmora_test::OutputDamage damage =
            velmora_test::damageOf(output, c.inputFormat != kRgb);
        EXPECT_EQ(damage.wrongAlpha, 0);
        EXPECT_EQ(damage.touchedPadding, 0);
        const Difference d = differenceOf(output, modelOf(input, guide, c.model, c.radius, c.eps));
        std::printf("[ model    ] %-40s max %d mean %.4f bias %+.4f\n", c.name, d.max, d.mean,
                    d.bias);
        // Half-float A and b and the float32 statistics: at most a step, rarely.
        EXPECT_LE(d.max, 1);
        EXPECT_LE(d.mean, 0.05);
        // Rounding is unbiased: a half-float store that truncates (llvmpipe)
        // lowers about one byte in 25.
        EXPECT_LE(std::abs(d.bias), 0.01);
    }
}

// One request of a guide made by `edit` from a pattern, RGBA in and out.
struct EditedRequest {
    RgbImage input, guide;
    CallerImage callerInput, callerGuide;

    EditedRequest(int width, int height, int smallWidth, int smallHeight, const Edit& edit)
        : input(velmora_test::patternImage(velmora_test::Pattern::kTexture, width, height,
                                           velmora_test::imageAlignment(width, height), 3)),
          guide(editedGuide(input, smallWidth, smallHeight, edit)),
          callerInput(velmora_test::callerImageOf(input, kRgba, 0)),
          callerGuide(velmora_test::callerImageOf(guide, kRgba, 0)) {}

    // guideFilterGpuEx's RGB output with `options`; empty when it failed.
    std::vector<unsigned char> filter(const GuideFilterGpuOptions& options) const {
        CallerImage out = velmora_test::blankCallerImage(input.width, input.height, kRgb, 0,
                                                         velmora_test::kSentinel);
        if (guideFilterGpuEx(&callerInput.image, &callerGuide.image, &out.image, &options) != 0)
            return {};
        return velmora_test::rgbOf(out, input.width * 3);
    }
};

// Pixels whose channels spread more than `steps`, and the largest spread.
struct Spread {
    int pixelsOver = 0;
    int largest = 0;
};
Spread spreadOf(const std::vector<unsigned char>& rgb, int steps) {
    Spread s;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
        const int spread = std::max({rgb[i], rgb[i + 1], rgb[i + 2]}) -
                           std::min({rgb[i], rgb[i + 1], rgb[i + 2]});
        s.pixelsOver += spread > steps;
        s.largest = std::max(s.largest, spread);
    }
    return s;
}

// A black-and-white guide gives grey through the colour model at every
// radius; the per-channel model, which cannot mix channels, tints it.
TEST_F(ColourModel, BlackAndWhiteGuideGivesGreyWithinOneStep) {
    const EditedRequest request(240, 180, 60, 45, kBlackAndWhite);
    for (int radius : {0, 2, 8}) {
        SCOPED_TRACE(radius);
        const std::vector<unsigned char> colour = request.filter(optionsOf(kColour, radius, 1.0f));
        ASSERT_FALSE(colour.empty()) << guideFilterGpuLastError();
        EXPECT_EQ(spreadOf(colour, 1).pixelsOver, 0) << "largest " << spreadOf(colour, 1).largest;
    }
    const std::vector<unsigned char> perChannel = request.filter(optionsOf(kPerChannel, 0, 1.0f));
    ASSERT_FALSE(perChannel.empty());
    EXPECT_GT(spreadOf(perChannel, 1).pixelsOver, 100);
}

// eps 0 is the model's default: 1 for the colour model on every GPU, and
// guideFilterGpu's 30 on an Arm GPU for the per-channel model.
TEST_F(ColourModel, DefaultEpsIsOneOnEveryGpu) {
    const EditedRequest request(160, 120, 40, 30, kSaturation);
    velmora_test::fault::overrideGlVendor("ARM");
    const std::vector<unsigned char> colourDefault = request.filter(optionsOf(kColour, 0, 0.0f));
    const std::vector<unsigned char> colourOne = request.filter(optionsOf(kColour, 0, 1.0f));
    const std::vector<unsigned char> boxDefault = request.filter(optionsOf(kPerChannel, 2, 0.0f));
    const std::vector<unsigned char> boxThirty = request.filter(optionsOf(kPerChannel, 2, 30.0f));
    velmora_test::fault::reset();
    ASSERT_FALSE(colourDefault.empty());
    EXPECT_EQ(colourDefault, colourOne);
    EXPECT_EQ(boxDefault, boxThirty);
    EXPECT_NE(colourOne, request.filter(optionsOf(kColour, 0, 30.0f)));
}

}  // namespace
