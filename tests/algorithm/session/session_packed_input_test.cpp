// A session's RGB8 input goes to the GPU as its bytes (no widening on the
// CPU): straight from the caller's rows where GL can read them as four-byte
// texels, else through a band of copied rows. Its frames must keep the bytes
// of the same pixels given as RGBA8 rows, which go up one texel a pixel and
// are read as they always were; BGRA8 rows keep them too. The RGB8 rows end
// at an inaccessible page, so an upload that reads past the last row's
// pixels faults.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "algorithm/velmora_gpu_image.h"
#include "algorithm/velmora_gpu_session.h"
#include "guarded_buffer.h"

namespace {

using velmora_test::GuardedBuffer;

struct LayoutCase {
    const char* what;
    int srcWidth, srcHeight, smallWidth, smallHeight;
    int rgbStride;  // bytes between the RGB8 input's rows
};

// Which upload each row takes follows from 3 * width and the stride: whole
// texels a row, rows a whole number of texels apart (the last row copied
// where its last texel is padded), or rows GL cannot walk in texels.
const LayoutCase kCases[] = {
    {"3W a multiple of 4, packed rows", 240, 180, 80, 60, 720},
    {"3W a multiple of 4, rows 16 bytes apart beyond", 240, 180, 80, 60, 736},
    {"odd width, rows at a multiple of 4", 243, 190, 81, 60, 732},
    {"odd width, packed rows", 243, 190, 81, 60, 729},
    {"rows at a multiple of 4 with a gap", 250, 180, 80, 60, 760},
    {"odd width, rows one padded row apart", 251, 120, 80, 60, 756},
    {"rows at 2", 1001, 999, 320, 240, 3004},
    {"rows at 2, not a whole number of texels", 1002, 999, 320, 240, 3006},
    {"two pixels wide, the second straddles two texels", 2, 64, 1, 16, 6},
    {"three pixels wide", 3, 40, 1, 8, 12},
    {"five pixels wide, odd stride", 5, 41, 2, 9, 17},
    {"one pixel wide: the copy pass, one texel a pixel", 1, 64, 1, 16, 3},
    {"the exact area downscale (a table of 1501 entries refused)", 2000, 6, 1501, 3, 6004},
};

constexpr int kRgb = GUIDE_FILTER_GPU_RGB8;
constexpr int kRgba = GUIDE_FILTER_GPU_RGBA8;
constexpr int kBgra = GUIDE_FILTER_GPU_BGRA8;

// Random pixels, and random bytes between the rows: a pass that read them as
// pixels would show.
std::vector<unsigned char> randomBytes(size_t count, uint32_t seed) {
    std::mt19937 generator(seed);
    std::vector<unsigned char> bytes(count);
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(generator() & 0xFF);
    return bytes;
}

size_t spanOf(int width, int height, size_t stride, int bytesPerPixel) {
    return (static_cast<size_t>(height) - 1) * stride + static_cast<size_t>(width) * bytesPerPixel;
}

// The RGB8 pixels of `rgb` (rows `stride` apart) as four-channel rows,
// red first (RGBA8) or blue first (BGRA8), alpha from the padding's bytes.
std::vector<unsigned char> fourChannelRows(const unsigned char* rgb, int width, int height,
                                           size_t stride, bool blueFirst) {
    std::vector<unsigned char> rows = randomBytes(static_cast<size_t>(width) * height * 4, 99);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const unsigned char* src = rgb + y * stride + x * 3;
            unsigned char* dst = rows.data() + (static_cast<size_t>(y) * width + x) * 4;
            dst[0] = src[blueFirst ? 2 : 0];
            dst[1] = src[1];
            dst[2] = src[blueFirst ? 0 : 2];
        }
    return rows;
}

class SessionPackedInput : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(guideFilterGpuSessionCreate(&session_), 0) << guideFilterGpuLastError();
    }
    void TearDown() override { EXPECT_EQ(guideFilterGpuSessionDestroy(session_), 0); }

    // The frame's packed RGB8 result.
    std::vector<unsigned char> filter(const GuideFilterGpuImage& input,
                                      const GuideFilterGpuImage& guide, int model) {
        std::vector<unsigned char> output(static_cast<size_t>(input.width) * input.height * 3,
                                          0xA5);
        const GuideFilterGpuImage out = {output.data(), input.width, input.height,
                                         input.width * 3, kRgb};
        const GuideFilterGpuOptions options = {sizeof(GuideFilterGpuOptions), 0.0f, model, 0, 0, 0, 0.0f};
        EXPECT_EQ(guideFilterGpuSessionProcessEx(session_, &input, &guide, &out, &options), 0)
            << guideFilterGpuLastError();
        return output;
    }

    GuideFilterGpuSession* session_ = nullptr;
};

TEST_F(SessionPackedInput, Rgb8RowsKeepTheBytesOfTheSamePixelsAsRgba8AndBgra8) {
    uint32_t seed = 1;
    for (const LayoutCase& c : kCases) {
        SCOPED_TRACE(c.what);
        const size_t span = spanOf(c.srcWidth, c.srcHeight, c.rgbStride, 3);
        GuardedBuffer rgb(span);
        const std::vector<unsigned char> pixels = randomBytes(span, ++seed);
        std::memcpy(rgb.data(), pixels.data(), span);
        std::vector<unsigned char> guidePixels =
            randomBytes(static_cast<size_t>(c.smallWidth) * c.smallHeight * 3, ++seed);
        std::vector<unsigned char> rgba =
            fourChannelRows(rgb.data(), c.srcWidth, c.srcHeight, c.rgbStride, false);
        std::vector<unsigned char> bgra =
            fourChannelRows(rgb.data(), c.srcWidth, c.srcHeight, c.rgbStride, true);
        const GuideFilterGpuImage guide = {guidePixels.data(), c.smallWidth, c.smallHeight,
                                           c.smallWidth * 3, kRgb};
        const GuideFilterGpuImage rgbInput = {rgb.data(), c.srcWidth, c.srcHeight, c.rgbStride,
                                              kRgb};
        const GuideFilterGpuImage rgbaInput = {rgba.data(), c.srcWidth, c.srcHeight,
                                               c.srcWidth * 4, kRgba};
        const GuideFilterGpuImage bgraInput = {bgra.data(), c.srcWidth, c.srcHeight,
                                               c.srcWidth * 4, kBgra};
        for (int model : {GUIDE_FILTER_GPU_MODEL_PER_CHANNEL, GUIDE_FILTER_GPU_MODEL_COLOR}) {
            SCOPED_TRACE("model " + std::to_string(model));
            const std::vector<unsigned char> reference = filter(rgbaInput, guide, model);
            EXPECT_EQ(filter(rgbInput, guide, model), reference);
            EXPECT_EQ(filter(bgraInput, guide, model), reference);
        }
    }
}

}  // namespace
