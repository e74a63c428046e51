#include <cstddef>

#include "algorithm/guide_filter/gpu_guide_filter.h"
#include "algorithm/guide_filter/rows/row_convert.h"
#include "algorithm/velmora_status.h"

namespace velmora {
namespace {

// Alpha 0, not opaque: what callers of rgb2rgbaNEON have always been given.
constexpr uint8_t kAlpha = 0;

// Arm builds always take the LD3/ST4 row; elsewhere the CPU's best row writes
// the same bytes.
void widenRow(const unsigned char* src, unsigned char* dst, int width) {
#if defined(__aarch64__)
    rows::rgbToRgbaRow_NEON(src, dst, width, kAlpha);
#else
    rows::rgbToRgbaRow(src, dst, width, kAlpha);
#endif
}

}  // namespace

int CGpuGuideFilter::rgb2rgbaNEON(const unsigned char* src, unsigned char* dst, int width,
                                  int height, int srcStride, int dstStride) {
    if (srcStride < width) return GUIDE_FILTER_GPU_FAILED;
    if (dstStride < width) return GUIDE_FILTER_GPU_FAILED;
    // Row offsets in bytes can pass INT_MAX on large images.
    const ptrdiff_t srcPitch = static_cast<ptrdiff_t>(srcStride) * 3;
    const ptrdiff_t dstPitch = static_cast<ptrdiff_t>(dstStride) * 4;
    for (int y = 0; y < height; ++y) widenRow(src + y * srcPitch, dst + y * dstPitch, width);
    return 0;
}

}  // namespace velmora
