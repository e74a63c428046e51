// YUV 4:2:0 frames as input, guide and output, against the RGB frames of the
// same pixels: the YUV frame gives the bytes of the RGB8 frame of its pixels
// converted by the float64 model (within a step where the two roundings of a
// conversion differ), and a YUV output holds the model's conversion of the
// RGB result; every plane layout, odd sizes, padded strides, planes ending at
// guard pages, every colour space and range; libyuv's conversion as a second
// peer; the refusals.

#include <gtest/gtest.h>
#include <libyuv.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "algorithm/velmora_gpu_image.h"
#include "algorithm/velmora_gpu_session.h"
#include "cpu_guided_filter.h"
#include "guide_filter/filter_test_images.h"
#include "yuv_model.h"

using velmora_test::YuvFrame;
using velmora_test::YuvLayout;

namespace {

constexpr YuvLayout kLayouts[] = {YuvLayout::kI420, YuvLayout::kYV12, YuvLayout::kNV12,
                                  YuvLayout::kNV21};
constexpr int kColorSpaces[] = {GUIDE_FILTER_GPU_COLOR_SPACE_BT601,
                                GUIDE_FILTER_GPU_COLOR_SPACE_BT709,
                                GUIDE_FILTER_GPU_COLOR_SPACE_BT2020};
constexpr int kRanges[] = {GUIDE_FILTER_GPU_RANGE_LIMITED, GUIDE_FILTER_GPU_RANGE_FULL};

// Tight RGB8 rows as a frame.
GuideFilterGpuFrame rgbFrame(std::vector<uint8_t>& rgb, int width, int height) {
    GuideFilterGpuFrame f{};
    f.structSize = sizeof(GuideFilterGpuFrame);
    f.width = width;
    f.height = height;
    f.pixelFormat = GUIDE_FILTER_GPU_RGB8;
    f.planes[0] = {rgb.data(), width * 3, 0};
    return f;
}

std::vector<uint8_t> tightGuide(int width, int height, uint32_t seed) {
    const velmora_test::RgbImage image =
        velmora_test::guideFor(velmora_test::Pattern::kTexture, width, height, seed);
    std::vector<uint8_t> rgb(size_t(width) * height * 3);
    for (int y = 0; y < height; ++y)
        std::copy_n(&image.bytes[y * image.pitch], width * 3, &rgb[size_t(y) * width * 3]);
    return rgb;
}

// The picture's own area downscale as its guide: the fit is then near the
// identity, so that a step of the input stays about a step of the output (a
// graded guide's gains carry one step of the input into several).
std::vector<uint8_t> selfGuide(const std::vector<uint8_t>& rgb, int width, int height,
                               int guideWidth, int guideHeight) {
    const std::vector<unsigned char> rgba = velmora_test::cpuExactAreaDownscale(
        rgb.data(), 3, size_t(width) * 3, width, height, guideWidth, guideHeight);
    std::vector<uint8_t> guide(size_t(guideWidth) * guideHeight * 3);
    for (size_t i = 0; i < size_t(guideWidth) * guideHeight; ++i)
        std::copy_n(&rgba[i * 4], 3, &guide[i * 3]);
    return guide;
}

int largestDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    int largest = 0;
    for (size_t i = 0; i < a.size(); ++i) largest = std::max(largest, std::abs(a[i] - b[i]));
    return largest;
}

int largestPlaneDifference(const YuvFrame& a, const YuvFrame& b) {
    int largest = 0;
    for (int p = 0; p < 3; ++p) {
        const int w = p == 0 ? a.width() : a.chromaWidth(), h = p == 0 ? a.height() : a.chromaHeight();
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) largest = std::max(largest, std::abs(a.at(p, x, y) - b.at(p, x, y)));
    }
    return largest;
}

// One case: sizes, the layout, colour space and range, row padding.
struct YuvCase {
    int width, height, guideWidth, guideHeight;
    YuvLayout layout;
    int colorSpace, range, padding;
};

std::string describe(const YuvCase& c) {
    return std::to_string(c.width) + "x" + std::to_string(c.height) + " " + nameOf(c.layout) +
           " space " + std::to_string(c.colorSpace) + " range " + std::to_string(c.range) +
           " padding " + std::to_string(c.padding);
}

// Every layout with every colour space and range, odd and even sizes, tight
// and padded rows.
std::vector<YuvCase> everyCase() {
    std::vector<YuvCase> cases;
    int i = 0;
    for (YuvLayout layout : kLayouts)
        for (int space : kColorSpaces)
            for (int range : kRanges) {
                const bool odd = i % 2 == 0;
                cases.push_back({odd ? 61 : 64, odd ? 47 : 48, odd ? 21 : 16, odd ? 15 : 12, layout,
                                 space, range, (i % 3) * 5});
                ++i;
            }
    // Footprints of 8 and of 10 to 12 pixels, where chroma samples lie among
    // the footprint's inner pixels only.
    cases.push_back({96, 64, 12, 8, YuvLayout::kNV21, GUIDE_FILTER_GPU_COLOR_SPACE_BT709,
                     GUIDE_FILTER_GPU_RANGE_FULL, 3});
    cases.push_back({101, 83, 9, 7, YuvLayout::kI420, GUIDE_FILTER_GPU_COLOR_SPACE_BT601,
                     GUIDE_FILTER_GPU_RANGE_LIMITED, 0});
    return cases;
}

class YuvFrames : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(guideFilterGpuSessionCreate(&session), 0) << guideFilterGpuLastError();
    }
    void TearDown() override {
        if (session != nullptr) {
            EXPECT_EQ(guideFilterGpuSessionDestroy(session), 0);
        }
    }
    int filter(const GuideFilterGpuFrame& input, const GuideFilterGpuFrame& guide,
               const GuideFilterGpuFrame& output) {
        return guideFilterGpuSessionProcessFrame(session, &input, &guide, &output, &options);
    }
    GuideFilterGpuSession* session = nullptr;
    GuideFilterGpuOptions options = colourOptions();
    static GuideFilterGpuOptions colourOptions() {
        GuideFilterGpuOptions o{};
        o.structSize = sizeof(GuideFilterGpuOptions);
        o.model = GUIDE_FILTER_GPU_MODEL_COLOR;
        return o;
    }
};

// The frames the input tests take: codes from a seed, whose strong chroma
// takes many pixels out of the RGB cube (clamped), and a camera's frame of an
// RGB picture, whose pixels stay inside it.
enum class Picture { kSeededCodes, kOfRgbPicture };

void fillFrame(Picture picture, YuvFrame* frame) {
    if (picture == Picture::kSeededCodes) {
        frame->fill(3);
        return;
    }
    const velmora_test::RgbImage image =
        velmora_test::guideFor(velmora_test::Pattern::kTexture, frame->width(), frame->height(), 6);
    std::vector<uint8_t> rgb(size_t(frame->width()) * frame->height() * 3);
    for (int y = 0; y < frame->height(); ++y)
        for (int i = 0; i < frame->width() * 3; ++i)  // kept clear of the cube's faces
            rgb[size_t(y) * frame->width() * 3 + i] = uint8_t(40 + image.bytes[y * image.pitch + i] * 175 / 255);
    velmora_test::yuvOfRgb(rgb, frame);
}

TEST_F(YuvFrames, YuvInputGivesTheRgbFrameOfItsPixels) {
    std::vector<std::pair<Picture, YuvCase>> cases;
    for (Picture picture : {Picture::kSeededCodes, Picture::kOfRgbPicture})
        for (const YuvCase& c : everyCase()) cases.push_back({picture, c});
    for (const auto& [picture, c] : cases) {
        SCOPED_TRACE(describe(c) + (picture == Picture::kSeededCodes ? " seeded codes" : " of an RGB picture"));
        YuvFrame input(c.width, c.height, c.layout, c.colorSpace, c.range, c.padding);
        fillFrame(picture, &input);
        std::vector<uint8_t> rgbInput = velmora_test::rgbOfYuv(input);
        std::vector<uint8_t> guide = selfGuide(rgbInput, c.width, c.height, c.guideWidth, c.guideHeight);
        std::vector<uint8_t> fromYuv(rgbInput.size(), 0xA5), fromRgb(rgbInput.size(), 0x5A);
        const GuideFilterGpuFrame guideFrame = rgbFrame(guide, c.guideWidth, c.guideHeight);
        ASSERT_EQ(filter(input.frame(), guideFrame, rgbFrame(fromYuv, c.width, c.height)), 0)
            << guideFilterGpuLastError();
        ASSERT_EQ(filter(rgbFrame(rgbInput, c.width, c.height), guideFrame,
                         rgbFrame(fromRgb, c.width, c.height)),
                  0)
            << guideFilterGpuLastError();
        EXPECT_LE(largestDifference(fromYuv, fromRgb), 1);
    }
}

TEST_F(YuvFrames, YuvOutputHoldsTheRgbResultConverted) {
    for (const YuvCase& c : everyCase()) {
        SCOPED_TRACE(describe(c));
        std::vector<uint8_t> input = tightGuide(c.width, c.height, 9);  // any RGB picture
        std::vector<uint8_t> guide = tightGuide(c.guideWidth, c.guideHeight, 4);
        std::vector<uint8_t> rgbResult(input.size(), 0);
        const GuideFilterGpuFrame inputFrame = rgbFrame(input, c.width, c.height);
        const GuideFilterGpuFrame guideFrame = rgbFrame(guide, c.guideWidth, c.guideHeight);
        ASSERT_EQ(filter(inputFrame, guideFrame, rgbFrame(rgbResult, c.width, c.height)), 0);
        YuvFrame output(c.width, c.height, c.layout, c.colorSpace, c.range, c.padding);
        YuvFrame want(c.width, c.height, c.layout, c.colorSpace, c.range, c.padding);
        velmora_test::yuvOfRgb(rgbResult, &want);
        ASSERT_EQ(filter(inputFrame, guideFrame, output.frame()), 0) << guideFilterGpuLastError();
        EXPECT_LE(largestPlaneDifference(output, want), 1);
    }
}

// YUV input, guide and output, per call and in a session.
TEST_F(YuvFrames, YuvToYuvOnBothPaths) {
    for (YuvLayout layout : kLayouts) {
        SCOPED_TRACE(nameOf(layout));
        const int w = 45, h = 33, gw = 15, gh = 11;
        YuvFrame input(w, h, layout, GUIDE_FILTER_GPU_COLOR_SPACE_BT709, GUIDE_FILTER_GPU_RANGE_LIMITED, 2);
        YuvFrame guide(gw, gh, layout, GUIDE_FILTER_GPU_COLOR_SPACE_BT601, GUIDE_FILTER_GPU_RANGE_FULL);
        input.fill(1);
        std::vector<uint8_t> rgbInput = velmora_test::rgbOfYuv(input);
        velmora_test::yuvOfRgb(selfGuide(rgbInput, w, h, gw, gh), &guide);
        std::vector<uint8_t> rgbGuide = velmora_test::rgbOfYuv(guide);
        std::vector<uint8_t> rgbResult(rgbInput.size());
        ASSERT_EQ(filter(rgbFrame(rgbInput, w, h), rgbFrame(rgbGuide, gw, gh), rgbFrame(rgbResult, w, h)), 0);
        YuvFrame want(w, h, layout, GUIDE_FILTER_GPU_COLOR_SPACE_BT2020, GUIDE_FILTER_GPU_RANGE_FULL);
        velmora_test::yuvOfRgb(rgbResult, &want);
        for (bool perCall : {false, true}) {
            YuvFrame output(w, h, layout, GUIDE_FILTER_GPU_COLOR_SPACE_BT2020, GUIDE_FILTER_GPU_RANGE_FULL, 1);
            const int status = perCall ? guideFilterGpuFrameEx(&input.frame(), &guide.frame(), &output.frame(), &options)
                                       : filter(input.frame(), guide.frame(), output.frame());
            ASSERT_EQ(status, 0) << guideFilterGpuLastError();
            // One step of the RGB result moves a YUV code by up to one more.
            EXPECT_LE(largestPlaneDifference(output, want), 2) << (perCall ? "per call" : "session");
        }
    }
}

// The RGB route a camera app takes today, libyuv with bilinear chroma, as a
// second peer: the YUV frame is as close to it as the exact conversion's RGB
// frame is (libyuv's 6-bit coefficients are up to 3 steps off, which the fit
// carries further on some pixels), within a step.
TEST_F(YuvFrames, YuvInputIsAsCloseToTheLibyuvRouteAsTheExactConversion) {
    const int w = 96, h = 64, gw = 32, gh = 24;
    YuvFrame input(w, h, YuvLayout::kI420, GUIDE_FILTER_GPU_COLOR_SPACE_BT601, GUIDE_FILTER_GPU_RANGE_LIMITED);
    input.fill(8);
    const GuideFilterGpuFrame& f = input.frame();
    std::vector<uint8_t> argb(size_t(w) * h * 4), viaLibyuv(size_t(w) * h * 3);
    ASSERT_EQ(libyuv::I420ToARGBMatrixFilter(
                  static_cast<const uint8_t*>(f.planes[0].data), f.planes[0].rowStride,
                  static_cast<const uint8_t*>(f.planes[1].data), f.planes[1].rowStride,
                  static_cast<const uint8_t*>(f.planes[2].data), f.planes[2].rowStride,
                  argb.data(), w * 4, &libyuv::kYuvI601Constants, w, h, libyuv::kFilterBilinear),
              0);
    for (size_t i = 0; i < size_t(w) * h; ++i)
        for (int c = 0; c < 3; ++c) viaLibyuv[i * 3 + c] = argb[i * 4 + 2 - c];
    std::vector<uint8_t> viaModel = velmora_test::rgbOfYuv(input);
    EXPECT_LE(largestDifference(viaModel, viaLibyuv), 3);
    std::vector<uint8_t> guide = selfGuide(viaModel, w, h, gw, gh);
    const GuideFilterGpuFrame guideFrame = rgbFrame(guide, gw, gh);
    std::vector<uint8_t> fromYuv(viaModel.size()), fromLibyuv(viaModel.size()), fromModel(viaModel.size());
    ASSERT_EQ(filter(input.frame(), guideFrame, rgbFrame(fromYuv, w, h)), 0);
    ASSERT_EQ(filter(rgbFrame(viaLibyuv, w, h), guideFrame, rgbFrame(fromLibyuv, w, h)), 0);
    ASSERT_EQ(filter(rgbFrame(viaModel, w, h), guideFrame, rgbFrame(fromModel, w, h)), 0);
    for (size_t i = 0; i < fromYuv.size(); ++i)
        ASSERT_LE(std::abs(fromYuv[i] - fromLibyuv[i]), std::abs(fromModel[i] - fromLibyuv[i]) + 1)
            << "value " << i;
}

struct YuvRefusal {
    const char* what;
    std::function<void(GuideFilterGpuFrame&)> refuse;
    const char* text;
};

const YuvRefusal kRefusals[] = {
    {"Y pixel stride 2", [](GuideFilterGpuFrame& f) { f.planes[0].pixelStride = 2; },
     "input.planes[0].pixelStride 2 is not 0 or 1"},
    {"chroma pixel stride 3",
     [](GuideFilterGpuFrame& f) { f.planes[1].pixelStride = f.planes[2].pixelStride = 3; },
     "input.planes[1].pixelStride 3 is not 1 or 2"},
    {"U and V row strides differ", [](GuideFilterGpuFrame& f) { f.planes[2].rowStride += 1; },
     "differ from planes[1]'s"},
    {"U and V pixel strides differ", [](GuideFilterGpuFrame& f) { f.planes[2].pixelStride = 2; },
     "differ from planes[1]'s"},
    {"planar chroma overlapping",
     [](GuideFilterGpuFrame& f) { f.planes[2].data = static_cast<char*>(f.planes[1].data) + 1; },
     "overlap"},
    {"a null plane", [](GuideFilterGpuFrame& f) { f.planes[2].data = nullptr; },
     "input.planes[2].data is null"},
    {"unknown colour space", [](GuideFilterGpuFrame& f) { f.colorSpace = 3; },
     "input.colorSpace 3 is not"},
    {"unknown range", [](GuideFilterGpuFrame& f) { f.range = -1; }, "input.range -1 is not"},
    {"a short record", [](GuideFilterGpuFrame& f) { f.structSize = 64; },
     "of a GUIDE_FILTER_GPU_YUV420 frame"},
};

TEST_F(YuvFrames, RefusedLayoutsDoNothing) {
    YuvFrame input(32, 24, YuvLayout::kI420, GUIDE_FILTER_GPU_COLOR_SPACE_BT601, GUIDE_FILTER_GPU_RANGE_LIMITED);
    input.fill(1);
    std::vector<uint8_t> guide = tightGuide(16, 12, 1), output(32 * 24 * 3, 0xA5);
    for (const YuvRefusal& r : kRefusals) {
        SCOPED_TRACE(r.what);
        GuideFilterGpuFrame frame = input.frame();
        r.refuse(frame);
        EXPECT_EQ(filter(frame, rgbFrame(guide, 16, 12), rgbFrame(output, 32, 24)),
                  GUIDE_FILTER_GPU_INVALID_ARGUMENT);
        EXPECT_NE(std::string(guideFilterGpuLastError()).find(r.text), std::string::npos)
            << guideFilterGpuLastError();
        EXPECT_EQ(output, std::vector<uint8_t>(output.size(), 0xA5));
    }
    // Interleaved chroma two bytes apart is no NV12 or NV21 frame.
    YuvFrame nv12(32, 24, YuvLayout::kNV12, GUIDE_FILTER_GPU_COLOR_SPACE_BT601, GUIDE_FILTER_GPU_RANGE_LIMITED, 4);
    GuideFilterGpuFrame frame = nv12.frame();
    frame.planes[2].data = static_cast<char*>(frame.planes[1].data) + 2;
    EXPECT_EQ(filter(frame, rgbFrame(guide, 16, 12), rgbFrame(output, 32, 24)),
              GUIDE_FILTER_GPU_INVALID_ARGUMENT);
    EXPECT_NE(std::string(guideFilterGpuLastError()).find("2 bytes apart, not 1"), std::string::npos)
        << guideFilterGpuLastError();
}

}  // namespace
