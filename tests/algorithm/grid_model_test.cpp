// The bilateral-grid model of the extended calls against its double-precision
// CPU model: formats, strides and page-end buffers, cells, bins and
// smoothness; a global affine edit comes back within a step; a constant
// guide gives its colour; the refusals; session frames (whose solve starts
// from the previous frame's grid) and texture frames against one-shot calls.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "algorithm/velmora_gpu_image.h"
#include "algorithm/velmora_gpu_session.h"
#include "byte_difference.h"
#include "caller_image.h"
#include "cpu_bilateral_grid.h"
#include "fault_free_test.h"

using velmora_test::CallerImage;
using velmora_test::ColourPlanes;
using velmora_test::kBgra;
using velmora_test::kRgb;
using velmora_test::kRgba;
using velmora_test::RgbImage;

namespace {

constexpr int kGrid = GUIDE_FILTER_GPU_MODEL_BILATERAL_GRID;

// A per-channel tone curve after a colour matrix, 0..1 scale: the kind of
// edit a grid carries piecewise along luminance.
struct Edit {
    const char* name;
    double matrix[9];
    double offset[3];
    double curve;  // 0: none; else the strength of an S curve
};

const Edit kSCurve = {"S curve", {1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0}, 0.8};
const Edit kWarmSaturated = {"warm, saturated",
                             {1.30, -0.25, -0.05, -0.10, 1.15, -0.05, -0.10, -0.25, 1.20},
                             {0.03, 0.01, -0.03}, 0.4};
const Edit kAffine = {"affine", {0.9, 0.1, 0.0, 0.05, 0.85, 0.05, 0.0, 0.2, 0.75},
                      {0.04, 0.02, 0.06}, 0.0};

double edited(const Edit& edit, const double in[3], int c) {
    double v = edit.offset[c];
    for (int j = 0; j < 3; ++j) v += edit.matrix[c * 3 + j] * in[j];
    if (edit.curve != 0.0) v += edit.curve * v * (1.0 - v) * (v - 0.5) * 2.0;
    return v;
}

unsigned char byteOf(double v) {
    return static_cast<unsigned char>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
}

// `planes` edited, as 8-bit RGB rows of `pitch` bytes.
RgbImage editedImage(const ColourPlanes& planes, const Edit& edit) {
    RgbImage image = velmora_test::blankImage(planes.width, planes.height, 1, 0);
    for (int y = 0; y < planes.height; ++y)
        for (int x = 0; x < planes.width; ++x) {
            const double in[3] = {planes.at(x, y, 0), planes.at(x, y, 1), planes.at(x, y, 2)};
            for (int c = 0; c < 3; ++c) image.bytes[y * image.pitch + x * 3 + c] = byteOf(edited(edit, in, c));
        }
    return image;
}

ColourPlanes planesOf(const RgbImage& image) {
    return velmora_test::planesOf(image.data(), image.width, image.height, image.pitch, 3);
}

// One request: a textured input and the edit of its exact area downscale.
struct Request {
    RgbImage input, guide;
    Request(int width, int height, int smallWidth, int smallHeight, const Edit& edit, uint32_t seed = 5)
        : input(velmora_test::patternImage(velmora_test::Pattern::kTexture, width, height,
                                           velmora_test::imageAlignment(width, height), seed)),
          guide(editedImage(velmora_test::areaDownscale(planesOf(input), smallWidth, smallHeight),
                            edit)) {}
};

std::vector<unsigned char> modelOf(const Request& r, int cell, int bins, double smoothness) {
    const ColourPlanes full = planesOf(r.input);
    const ColourPlanes shrunk = velmora_test::areaDownscale(full, r.guide.width, r.guide.height);
    const ColourPlanes guide = planesOf(r.guide);
    velmora_test::GridFit fit{&full, &shrunk, &guide};
    fit.cell = cell;
    fit.bins = bins;
    fit.smoothness = smoothness;
    return velmora_test::toRgb8(velmora_test::bilateralGridFilter(fit));
}

GuideFilterGpuOptions gridOptions(int cell = 0, int bins = 0, float smoothness = 0.0f) {
    GuideFilterGpuOptions options{};
    options.structSize = sizeof(GuideFilterGpuOptions);
    options.model = kGrid;
    options.gridCell = cell;
    options.gridBins = bins;
    options.smoothness = smoothness;
    return options;
}

// guideFilterGpuEx's output of `r` as RGB rows; empty when it failed.
std::vector<unsigned char> filtered(const Request& r, const GuideFilterGpuOptions& options,
                                    int format = kRgba) {
    const CallerImage input = velmora_test::callerImageOf(r.input, format, 0);
    const CallerImage guide = velmora_test::callerImageOf(r.guide, format, 0);
    const CallerImage out = velmora_test::blankCallerImage(r.input.width, r.input.height, kRgb, 0,
                                                           velmora_test::kSentinel);
    if (guideFilterGpuEx(&input.image, &guide.image, &out.image, &options) != 0) return {};
    return velmora_test::rgbOf(out, r.input.width * 3);
}

struct Difference {
    int max = 0;
    double mean = 0.0;
    double over1 = 0.0;  // share of values more than one step apart
};
Difference differenceOf(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
    Difference d;
    size_t over = 0;
    double sum = 0.0;
    for (size_t i = 0; i < a.size(); ++i) {
        const int diff = std::abs(a[i] - b[i]);
        d.max = std::max(d.max, diff);
        sum += diff;
        over += diff > 1;
    }
    d.mean = sum / static_cast<double>(a.size());
    d.over1 = static_cast<double>(over) / static_cast<double>(a.size());
    return d;
}

struct GridCase {
    const char* name;
    int srcWidth, srcHeight, smallWidth, smallHeight;
    int inputFormat, guideFormat, outputFormat;
    int padding;
    int cell, bins;  // 0: the defaults
    float smoothness;
    const Edit* edit;
};

const GridCase kGridCases[] = {
    {"defaults, rgba", 384, 256, 96, 64, kRgba, kRgba, kRgba, 0, 0, 0, 0.0f, &kSCurve},
    {"cell 8, 12 bins, rgb/bgra/rgb padded", 322, 242, 81, 61, kRgb, kBgra, kRgb, 5, 8, 12, 0.0f,
     &kWarmSaturated},
    {"cell 4, 4 bins, smoothness 4, bgra/rgb/rgba", 203, 151, 51, 38, kBgra, kRgb, kRgba, 3, 4, 4,
     4.0f, &kSCurve},
    {"cell 64, 32 bins, smoothness 0.25, rgb", 300, 200, 150, 100, kRgb, kRgb, kBgra, 1, 64, 32,
     0.25f, &kWarmSaturated},
};

using GridModel = velmora_test::FaultFreeTest;

// Half-float transforms, 8-bit filter weights and the float solve: a step
// now and then, two rarely.
TEST_F(GridModel, MatchesTheCpuModelForEveryFormatStrideAndShape) {
    for (const GridCase& c : kGridCases) {
        SCOPED_TRACE(c.name);
        const Request r(c.srcWidth, c.srcHeight, c.smallWidth, c.smallHeight, *c.edit);
        const CallerImage input = velmora_test::callerImageOf(r.input, c.inputFormat, c.padding);
        const CallerImage guide = velmora_test::callerImageOf(r.guide, c.guideFormat, c.padding + 1);
        const CallerImage output = velmora_test::blankCallerImage(
            c.srcWidth, c.srcHeight, c.outputFormat, c.padding, velmora_test::kSentinel);
        const GuideFilterGpuOptions options = gridOptions(c.cell, c.bins, c.smoothness);
        ASSERT_EQ(guideFilterGpuEx(&input.image, &guide.image, &output.image, &options), 0)
            << guideFilterGpuLastError();
        const velmora_test::OutputDamage damage = velmora_test::damageOf(output, c.inputFormat != kRgb);
        EXPECT_EQ(damage.wrongAlpha, 0);
        EXPECT_EQ(damage.touchedPadding, 0);
        const std::vector<unsigned char> model =
            modelOf(r, c.cell == 0 ? 16 : c.cell, c.bins == 0 ? 8 : c.bins,
                    c.smoothness == 0.0f ? 1.0 : c.smoothness);
        const Difference d = differenceOf(velmora_test::rgbOf(output, c.srcWidth * 3), model);
        std::printf("[ grid     ] %-44s max %d mean %.4f over 1 step %.5f\n", c.name, d.max, d.mean,
                    d.over1);
        EXPECT_LE(d.max, 2);
        EXPECT_LE(d.over1, 0.001);
        EXPECT_LE(d.mean, 0.1);
    }
}

// An affine colour edit is a transform every vertex can hold: the output is
// the edit of the full-size input within a step (half-float transforms).
TEST_F(GridModel, GlobalAffineEditComesBackWithinAStep) {
    const Request r(256, 192, 64, 48, kAffine);
    const std::vector<unsigned char> out = filtered(r, gridOptions());
    ASSERT_FALSE(out.empty()) << guideFilterGpuLastError();
    const RgbImage truth = editedImage(planesOf(r.input), kAffine);
    EXPECT_LE(differenceOf(out, velmora_test::rgbOf(velmora_test::callerImageOf(truth, kRgb, 0),
                                                    r.input.width * 3))
                  .max,
              1);
}

// A guide of one colour gives that colour everywhere, whatever the input.
TEST_F(GridModel, ConstantGuideGivesItsColour) {
    Request r(200, 150, 50, 38, kAffine);
    const unsigned char colour[3] = {40, 160, 220};
    for (int y = 0; y < r.guide.height; ++y)
        for (int x = 0; x < r.guide.width; ++x)
            for (int c = 0; c < 3; ++c) r.guide.bytes[y * r.guide.pitch + x * 3 + c] = colour[c];
    const std::vector<unsigned char> out = filtered(r, gridOptions(8, 0, 0.0f));
    ASSERT_FALSE(out.empty()) << guideFilterGpuLastError();
    int largest = 0;
    for (size_t i = 0; i < out.size(); ++i) largest = std::max(largest, std::abs(out[i] - colour[i % 3]));
    EXPECT_LE(largest, 1);
}

// 0 is each field's default; a record that stops before the grid's fields
// reads them as 0; eps and radius are not read by the grid.
TEST_F(GridModel, ZeroFieldsShortRecordsAndUnreadFieldsGiveTheDefaults) {
    const Request r(160, 120, 40, 30, kSCurve);
    const std::vector<unsigned char> defaults = filtered(r, gridOptions());
    ASSERT_FALSE(defaults.empty()) << guideFilterGpuLastError();
    EXPECT_EQ(filtered(r, gridOptions(16, 8, 1.0f)), defaults);
    GuideFilterGpuOptions shortRecord = gridOptions(3, 99, -1.0f);  // beyond the record: not read
    shortRecord.structSize = static_cast<int>(offsetof(GuideFilterGpuOptions, gridCell));
    EXPECT_EQ(filtered(r, shortRecord), defaults) << guideFilterGpuLastError();
    GuideFilterGpuOptions unread = gridOptions();
    unread.eps = -1.0f;
    unread.radius = 99;
    EXPECT_EQ(filtered(r, unread), defaults) << guideFilterGpuLastError();
    EXPECT_NE(filtered(r, gridOptions(0, 16, 0.0f)), defaults);
}

// A session keeps the grid of its size pair and starts each solve from the
// previous frame's: a stream that changes its guide, and comes back, stays
// within the session's bound of one-shot calls.
TEST_F(GridModel, SessionFramesStartFromThePreviousGridAndMatchOneShotCalls) {
    const Request a(240, 160, 60, 40, kSCurve), b(240, 160, 60, 40, kWarmSaturated);
    GuideFilterGpuSession* session = nullptr;
    ASSERT_EQ(guideFilterGpuSessionCreate(&session), 0) << guideFilterGpuLastError();
    const GuideFilterGpuOptions options = gridOptions();
    for (const Request* r : {&a, &a, &b, &a}) {
        const CallerImage input = velmora_test::callerImageOf(r->input, kRgb, 0);
        const CallerImage guide = velmora_test::callerImageOf(r->guide, kRgba, 0);
        const CallerImage out = velmora_test::blankCallerImage(r->input.width, r->input.height,
                                                               kRgb, 0, velmora_test::kSentinel);
        ASSERT_EQ(guideFilterGpuSessionProcessEx(session, &input.image, &guide.image, &out.image,
                                                 &options),
                  0)
            << guideFilterGpuLastError();
        EXPECT_TRUE(velmora_test::withinSessionBound(velmora_test::rgbOf(out, r->input.width * 3),
                                                     filtered(*r, options)));
    }
    EXPECT_EQ(guideFilterGpuSessionDestroy(session), 0);
}

// On a grid of several work groups (21 x 16 columns at the default cell) a
// one-shot call's solve reaches the converged grid, so a session's repeated
// frame, which goes on from it, stays within the session's bound of it.
TEST_F(GridModel, OneShotCallOnAManyGroupGridIsConverged) {
    const Request a(640, 480, 320, 240, kSCurve, 11);
    const GuideFilterGpuOptions options = gridOptions();
    const std::vector<unsigned char> oneShot = filtered(a, options);
    ASSERT_FALSE(oneShot.empty()) << guideFilterGpuLastError();
    GuideFilterGpuSession* session = nullptr;
    ASSERT_EQ(guideFilterGpuSessionCreate(&session), 0) << guideFilterGpuLastError();
    const CallerImage input = velmora_test::callerImageOf(a.input, kRgba, 0);
    const CallerImage guide = velmora_test::callerImageOf(a.guide, kRgba, 0);
    for (int frame = 0; frame < 3; ++frame) {
        const CallerImage out = velmora_test::blankCallerImage(a.input.width, a.input.height, kRgb,
                                                               0, velmora_test::kSentinel);
        ASSERT_EQ(guideFilterGpuSessionProcessEx(session, &input.image, &guide.image, &out.image,
                                                 &options),
                  0)
            << guideFilterGpuLastError();
        EXPECT_TRUE(velmora_test::withinSessionBound(velmora_test::rgbOf(out, a.input.width * 3),
                                                     oneShot))
            << "frame " << frame;
    }
    EXPECT_EQ(guideFilterGpuSessionDestroy(session), 0);
}

}  // namespace
