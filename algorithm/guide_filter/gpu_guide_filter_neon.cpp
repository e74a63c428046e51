#include "algorithm/guide_filter/gpu_guide_filter.h"

#include <cstddef>

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace velmora {
namespace {

constexpr int kSrcBytesPerPixel = 3;
constexpr int kDstBytesPerPixel = 4;
constexpr unsigned char kAlpha = 0;

// Per-pixel rule: R, G, B copied, alpha 0.
void rgb2rgbaRow_C(const unsigned char* src, unsigned char* dst, int width) {
    for (int x = 0; x < width; ++x) {
        dst[0] = src[0];
        dst[1] = src[1];
        dst[2] = src[2];
        dst[3] = kAlpha;
        src += kSrcBytesPerPixel;
        dst += kDstBytesPerPixel;
    }
}

#if defined(__ARM_NEON)
constexpr int kNeonBlockPixels = 16;

// Whole blocks of 16 pixels with one LD3 / ST4 pair each; the tail goes
// through the per-pixel rule so no byte past the row is read or written.
void rgb2rgbaRow_NEON(const unsigned char* src, unsigned char* dst, int width) {
    const int blockPixels = width - width % kNeonBlockPixels;
    uint8x16x4_t rgba;
    rgba.val[3] = vdupq_n_u8(kAlpha);
    for (int x = 0; x < blockPixels; x += kNeonBlockPixels) {
        const uint8x16x3_t rgb = vld3q_u8(src);
        rgba.val[0] = rgb.val[0];
        rgba.val[1] = rgb.val[1];
        rgba.val[2] = rgb.val[2];
        vst4q_u8(dst, rgba);
        src += kNeonBlockPixels * kSrcBytesPerPixel;
        dst += kNeonBlockPixels * kDstBytesPerPixel;
    }
    rgb2rgbaRow_C(src, dst, width - blockPixels);
}
#endif

void rgb2rgbaRow(const unsigned char* src, unsigned char* dst, int width) {
#if defined(__ARM_NEON)
    rgb2rgbaRow_NEON(src, dst, width);
#else
    rgb2rgbaRow_C(src, dst, width);
#endif
}

}  // namespace

int CGpuGuideFilter::rgb2rgbaNEON(const unsigned char* src, unsigned char* dst, int width,
                                  int height, int srcStride, int dstStride) {
    if (srcStride < width) return -1;
    if (dstStride < width) return -1;
    // Row offsets in bytes can pass INT_MAX on large images.
    const ptrdiff_t srcPitch = static_cast<ptrdiff_t>(srcStride) * kSrcBytesPerPixel;
    const ptrdiff_t dstPitch = static_cast<ptrdiff_t>(dstStride) * kDstBytesPerPixel;
    for (int y = 0; y < height; ++y) rgb2rgbaRow(src + y * srcPitch, dst + y * dstPitch, width);
    return 0;
}

}  // namespace velmora
