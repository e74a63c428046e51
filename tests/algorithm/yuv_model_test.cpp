// The float64 YUV model against libyuv, an independent peer: YUV -> RGB with
// bilinear chroma for every colour space and range, and RGB -> YUV with 2x2
// chroma where libyuv has the matrix (BT.601 limited and full).

#include <gtest/gtest.h>
#include <libyuv.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "yuv_model.h"

using velmora_test::YuvFrame;
using velmora_test::YuvLayout;

namespace {

struct Matrix {
    const char* what;
    int colorSpace, range;
    const libyuv::YuvConstants* constants;
    // libyuv's SIMD rows hold U's weight for blue in a signed byte: 128/64 =
    // 2.0 a step where BT.709 and BT.2020 limited need 2.112 and 2.148, so its
    // blue comes out up to 9 steps low at strong U; blue is not compared there.
    bool blueSaturates = false;
};

const Matrix kMatrices[] = {
    {"BT.601 limited", GUIDE_FILTER_GPU_COLOR_SPACE_BT601, GUIDE_FILTER_GPU_RANGE_LIMITED, &libyuv::kYuvI601Constants},
    {"BT.601 full", GUIDE_FILTER_GPU_COLOR_SPACE_BT601, GUIDE_FILTER_GPU_RANGE_FULL, &libyuv::kYuvJPEGConstants},
    {"BT.709 limited", GUIDE_FILTER_GPU_COLOR_SPACE_BT709, GUIDE_FILTER_GPU_RANGE_LIMITED, &libyuv::kYuvH709Constants, true},
    {"BT.709 full", GUIDE_FILTER_GPU_COLOR_SPACE_BT709, GUIDE_FILTER_GPU_RANGE_FULL, &libyuv::kYuvF709Constants},
    {"BT.2020 limited", GUIDE_FILTER_GPU_COLOR_SPACE_BT2020, GUIDE_FILTER_GPU_RANGE_LIMITED, &libyuv::kYuv2020Constants, true},
    {"BT.2020 full", GUIDE_FILTER_GPU_COLOR_SPACE_BT2020, GUIDE_FILTER_GPU_RANGE_FULL, &libyuv::kYuvV2020Constants},
};

// libyuv's coefficients are 6-bit fixed point (1/64): a few steps from the
// exact matrix on strong colours.
constexpr int kLibyuvSteps = 3;

int largestDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    int largest = 0;
    for (size_t i = 0; i < a.size(); ++i) largest = std::max(largest, std::abs(a[i] - b[i]));
    return largest;
}

TEST(YuvModel, YuvToRgbWithBilinearChromaIsLibyuvsOnEveryMatrix) {
    for (const Matrix& m : kMatrices) {
        SCOPED_TRACE(m.what);
        // Even sizes: at an odd edge libyuv repeats its last chroma sample.
        YuvFrame frame(36, 22, YuvLayout::kI420, m.colorSpace, m.range);
        frame.fill(5);
        const GuideFilterGpuFrame& f = frame.frame();
        std::vector<uint8_t> argb(size_t(f.width) * f.height * 4);
        ASSERT_EQ(libyuv::I420ToARGBMatrixFilter(
                      static_cast<const uint8_t*>(f.planes[0].data), f.planes[0].rowStride,
                      static_cast<const uint8_t*>(f.planes[1].data), f.planes[1].rowStride,
                      static_cast<const uint8_t*>(f.planes[2].data), f.planes[2].rowStride,
                      argb.data(), f.width * 4, m.constants, f.width, f.height,
                      libyuv::kFilterBilinear),
                  0);
        std::vector<uint8_t> libyuvRgb(size_t(f.width) * f.height * 3);
        std::vector<uint8_t> model = velmora_test::rgbOfYuv(frame);
        for (size_t i = 0; i < size_t(f.width) * f.height; ++i)
            for (int c = 0; c < 3; ++c) libyuvRgb[i * 3 + c] = argb[i * 4 + 2 - c];  // B, G, R, A
        if (m.blueSaturates)
            for (size_t i = 0; i < model.size(); i += 3) model[i + 2] = libyuvRgb[i + 2];
        EXPECT_LE(largestDifference(model, libyuvRgb), kLibyuvSteps);
    }
}

TEST(YuvModel, RgbToYuvWith2x2ChromaIsLibyuvs) {
    const struct {
        const char* what;
        int range;
        decltype(&libyuv::ARGBToI420) convert;
    } rows[] = {
        {"BT.601 limited", GUIDE_FILTER_GPU_RANGE_LIMITED, &libyuv::ARGBToI420},
        {"BT.601 full", GUIDE_FILTER_GPU_RANGE_FULL, &libyuv::ARGBToJ420},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        constexpr int kWidth = 36, kHeight = 22;  // libyuv's 2x2 blocks need even sizes
        std::vector<uint8_t> rgb(kWidth * kHeight * 3), argb(kWidth * kHeight * 4);
        for (int i = 0; i < kWidth * kHeight; ++i)
            for (int c = 0; c < 3; ++c) {
                rgb[i * 3 + c] = static_cast<uint8_t>((i * (7 + 5 * c) + 31 * c) % 256);
                argb[i * 4 + 2 - c] = rgb[i * 3 + c];
            }
        YuvFrame model(kWidth, kHeight, YuvLayout::kI420, GUIDE_FILTER_GPU_COLOR_SPACE_BT601, row.range);
        velmora_test::yuvOfRgb(rgb, &model);
        YuvFrame peer(kWidth, kHeight, YuvLayout::kI420, GUIDE_FILTER_GPU_COLOR_SPACE_BT601, row.range);
        const GuideFilterGpuFrame& f = peer.frame();
        ASSERT_EQ(row.convert(argb.data(), kWidth * 4, static_cast<uint8_t*>(f.planes[0].data),
                              f.planes[0].rowStride, static_cast<uint8_t*>(f.planes[1].data),
                              f.planes[1].rowStride, static_cast<uint8_t*>(f.planes[2].data),
                              f.planes[2].rowStride, kWidth, kHeight),
                  0);
        int largest = 0;
        for (int p = 0; p < 3; ++p) {
            const int w = p == 0 ? kWidth : kWidth / 2, h = p == 0 ? kHeight : kHeight / 2;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    largest = std::max(largest, std::abs(model.at(p, x, y) - peer.at(p, x, y)));
        }
        EXPECT_LE(largest, kLibyuvSteps);
    }
}

}  // namespace
