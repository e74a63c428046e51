#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <vector>

#include "algorithm/guide_filter/gpu_guide_filter.h"
#include "guarded_buffer.h"

using velmora_test::GuardedBuffer;

namespace {

constexpr unsigned char kSentinel = 0xA5;

// Bytes an image of `rows` rows occupies when its last row holds only `width` pixels.
size_t imageBytes(int width, int rows, int stride, int bytesPerPixel) {
    if (rows < 1) rows = 1;
    return (static_cast<size_t>(rows - 1) * stride + width) * bytesPerPixel;
}

// The per-pixel rule: destination pixel x of row y is (R, G, B, 0) of source pixel x of row y.
void referenceRgbToRgba(const unsigned char* src, unsigned char* dst, int width, int height,
                        int srcStride, int dstStride) {
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const unsigned char* s = src + (static_cast<size_t>(y) * srcStride + x) * 3;
            unsigned char* d = dst + (static_cast<size_t>(y) * dstStride + x) * 4;
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
            d[3] = 0;
        }
    }
}

void fillRandom(unsigned char* p, size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<unsigned char>(rng());
}

struct StrideCase {
    const char* name;
    int srcExtra;  // pixels beyond the width in each source row
    int dstExtra;  // pixels beyond the width in each destination row
};

const StrideCase kStrideCases[] = {
    {"tight", 0, 0},
    {"wide source", 5, 0},
    {"wide destination", 0, 4},
    {"both wide", 17, 16},
};

// Converts into buffers whose last row ends right before an inaccessible page, so a
// block that reads or writes past the row faults; bytes between rows keep the sentinel.
void expectMatchesReference(int width, int height, int srcStride, int dstStride) {
    GuardedBuffer src(imageBytes(width, height, srcStride, 3));
    GuardedBuffer dst(imageBytes(width, height, dstStride, 4));
    fillRandom(src.data(), src.size(), static_cast<unsigned>(width * 131 + height));
    std::memset(dst.data(), kSentinel, dst.size());
    std::vector<unsigned char> expected(dst.size(), kSentinel);
    referenceRgbToRgba(src.data(), expected.data(), width, height, srcStride, dstStride);

    velmora::CGpuGuideFilter filter;
    ASSERT_EQ(filter.rgb2rgbaNEON(src.data(), dst.data(), width, height, srcStride, dstStride), 0);
    const auto mismatch = std::mismatch(expected.begin(), expected.end(), dst.data());
    ASSERT_TRUE(mismatch.first == expected.end())
        << "first differing byte " << (mismatch.first - expected.begin()) << ": expected "
        << int(*mismatch.first) << ", got " << int(*mismatch.second);
}

TEST(Rgb2Rgba, MatchesPerPixelRuleForEveryWidthHeightAndStride) {
    for (const StrideCase& strides : kStrideCases) {
        for (int height : {0, 1, 3}) {
            for (int width = 0; width <= 65; ++width) {
                SCOPED_TRACE(testing::Message() << strides.name << ", width " << width
                                                << ", height " << height);
                expectMatchesReference(width, height, width + strides.srcExtra,
                                       width + strides.dstExtra);
                if (HasFatalFailure()) return;
            }
        }
    }
}

TEST(Rgb2Rgba, LargeImageWithWideRows) {
    expectMatchesReference(1001, 37, 1024, 1040);
}

struct RefusedCase {
    int width, height, srcStride, dstStride;
    int expected;
};

TEST(Rgb2Rgba, StridesAndHeightsThatWriteNothing) {
    const RefusedCase cases[] = {
        {20, 2, 19, 20, -1},  {20, 2, 20, 19, -1}, {20, 2, 19, 19, -1}, {1, 1, 0, 1, -1},
        {20, 0, 20, 20, 0},   {20, -1, 20, 20, 0}, {20, -7, 19, 20, -1}, {0, 3, 0, 0, 0},
        {0, 3, 7, 9, 0},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "width " << c.width << ", height " << c.height
                                        << ", strides " << c.srcStride << "/" << c.dstStride);
        // Large enough for what the call would touch if it ignored its checks.
        std::vector<unsigned char> src(4096, 7);
        std::vector<unsigned char> dst(4096, kSentinel);
        velmora::CGpuGuideFilter filter;
        EXPECT_EQ(filter.rgb2rgbaNEON(src.data(), dst.data(), c.width, c.height, c.srcStride,
                                      c.dstStride),
                  c.expected);
        EXPECT_EQ(std::count(dst.begin(), dst.end(), kSentinel), 4096);
    }
}

// The kernel reports EFAULT instead of faulting when asked to copy from a page that
// may not be read, so the guard is checked without a signal (qemu-user included).
TEST(GuardedBuffer, ByteAfterTheEndIsInaccessible) {
    GuardedBuffer buffer(100);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    EXPECT_EQ(write(fds[1], buffer.data() + 99, 1), 1);
    errno = 0;
    EXPECT_EQ(write(fds[1], buffer.data() + 100, 1), -1);
    EXPECT_EQ(errno, EFAULT);
    close(fds[0]);
    close(fds[1]);
}

}  // namespace
