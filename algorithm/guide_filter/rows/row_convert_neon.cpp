// Advanced SIMD rows: 16 pixels per de-interleaving load and interleaving
// store, each covering exactly the block it converts.

#include <arm_neon.h>

#include "algorithm/guide_filter/rows/row_convert.h"

namespace velmora {
namespace rows {
namespace {

// Fixed by the registers: each holds 16 bytes of one channel. The pointer steps of 48 and 64 bytes
// follow from it, so they must change together.
constexpr int kBlockPixels = 16;

}  // namespace

void rgbToRgbaRow_NEON(const uint8_t* src, uint8_t* dst, int width, uint8_t alpha) {
    uint8x16x4_t rgba;
    // Set once before the loop, which replaces only channels 0 to 2.
    rgba.val[3] = vdupq_n_u8(alpha);
    int x = 0;
    // A width of 37 takes two blocks, moving `src` by 96 bytes and `dst` by 128, and leaves 5
    // pixels to the plain row. Below 16 the loop does not run.
    for (; x + kBlockPixels <= width; x += kBlockPixels, src += 48, dst += 64) {
        const uint8x16x3_t rgb = vld3q_u8(src);
        rgba.val[0] = rgb.val[0];
        rgba.val[1] = rgb.val[1];
        rgba.val[2] = rgb.val[2];
        vst4q_u8(dst, rgba);
    }
    rgbToRgbaRow_C(src, dst, width - x, alpha);
}

void rgbaToRgbRow_NEON(const uint8_t* src, uint8_t* dst, int width) {
    int x = 0;
    for (; x + kBlockPixels <= width; x += kBlockPixels, src += 64, dst += 48) {
        const uint8x16x4_t rgba = vld4q_u8(src);
        uint8x16x3_t rgb;
        rgb.val[0] = rgba.val[0];
        rgb.val[1] = rgba.val[1];
        rgb.val[2] = rgba.val[2];
        vst3q_u8(dst, rgb);
    }
    rgbaToRgbRow_C(src, dst, width - x);
}

// Each block is loaded before it is stored, so src == dst works.
void swapRedBlueRow_NEON(const uint8_t* src, uint8_t* dst, int width) {
    int x = 0;
    for (; x + kBlockPixels <= width; x += kBlockPixels, src += 64, dst += 64) {
        uint8x16x4_t pixels = vld4q_u8(src);
        // Kept aside because the next line overwrites channel 0.
        const uint8x16_t red = pixels.val[0];
        pixels.val[0] = pixels.val[2];
        pixels.val[2] = red;
        vst4q_u8(dst, pixels);
    }
    swapRedBlueRow_C(src, dst, width - x);
}

void copyAlphaRow_NEON(const uint8_t* rgbaWithAlpha, uint8_t* dst4, int width) {
    int x = 0;
    for (; x + kBlockPixels <= width; x += kBlockPixels, rgbaWithAlpha += 64, dst4 += 64) {
        // The destination is loaded too, since the store writes all four channels; its own red,
        // green and blue go back unchanged.
        uint8x16x4_t pixels = vld4q_u8(dst4);
        pixels.val[3] = vld4q_u8(rgbaWithAlpha).val[3];
        vst4q_u8(dst4, pixels);
    }
    copyAlphaRow_C(rgbaWithAlpha, dst4, width - x);
}

}  // namespace rows
}  // namespace velmora
