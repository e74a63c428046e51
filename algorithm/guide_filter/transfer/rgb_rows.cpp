#include "algorithm/guide_filter/transfer/rgb_rows.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace velmora {
namespace guide_pipeline {
namespace {

constexpr int kRgbaBytes = 4;
constexpr int kRgbBytes = 3;

// One pixel as a 32-bit word, R in the lowest byte (every target is little endian).
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "RGBA words are little endian");

// Blocks of four pixels by SSSE3 byte shuffles, about twice as fast as the
// word loops on a 1080p frame; each returns the pixels it did and leaves the
// rest of the row to the word loops. The x86-64 baseline is SSE2 only, so the
// CPU is asked once. Elsewhere they do nothing.
#if defined(__x86_64__)
constexpr int kBlockPixels = 4;

bool hasSsse3() {
    static const bool supported = __builtin_cpu_supports("ssse3");
    return supported;
}

// Each 16-byte load reads four pixels and 4 bytes beyond; those stay in the row.
__attribute__((target("ssse3"))) int widenBlocksSsse3(const uint8_t* src, uint8_t* dst, int width,
                                                      uint8_t alpha) {
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i alphas = _mm_set1_epi32(static_cast<int>(static_cast<uint32_t>(alpha) << 24));
    int x = 0;
    for (; x + kBlockPixels + 2 <= width; x += kBlockPixels) {
        const __m128i rgb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x * kRgbBytes));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x * kRgbaBytes),
                         _mm_or_si128(_mm_shuffle_epi8(rgb, spread), alphas));
    }
    return x;
}

// Each 16-byte store writes four pixels and 4 bytes beyond, which the next
// block (or the word loop) writes again; they stay in the row.
__attribute__((target("ssse3"))) int packBlocksSsse3(const uint8_t* src, uint8_t* dst, int width) {
    const __m128i gather = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    int x = 0;
    for (; x + kBlockPixels + 2 <= width; x += kBlockPixels) {
        const __m128i rgba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x * kRgbaBytes));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x * kRgbBytes),
                         _mm_shuffle_epi8(rgba, gather));
    }
    return x;
}

int widenBlocks(const uint8_t* src, uint8_t* dst, int width, uint8_t alpha) {
    return hasSsse3() ? widenBlocksSsse3(src, dst, width, alpha) : 0;
}
int packBlocks(const uint8_t* src, uint8_t* dst, int width) {
    return hasSsse3() ? packBlocksSsse3(src, dst, width) : 0;
}
#else
int widenBlocks(const uint8_t*, uint8_t*, int, uint8_t) { return 0; }
int packBlocks(const uint8_t*, uint8_t*, int) { return 0; }
#endif

// Each load takes the next pixel's first byte along, which the alpha
// overwrites; the last pixel goes byte by byte so nothing past the row is read.
void widenRowByWords(const uint8_t* src, uint8_t* dst, int width, uint8_t alpha) {
    const uint32_t alphaWord = static_cast<uint32_t>(alpha) << 24;
    int x = 0;
    for (; x + 1 < width; ++x, src += kRgbBytes, dst += kRgbaBytes) {
        uint32_t pixel;
        std::memcpy(&pixel, src, sizeof pixel);
        pixel = (pixel & 0x00FFFFFFu) | alphaWord;
        std::memcpy(dst, &pixel, sizeof pixel);
    }
    if (x < width) {
        dst[0] = src[0];
        dst[1] = src[1];
        dst[2] = src[2];
        dst[3] = alpha;
    }
}

// Each store writes the next pixel's first byte too, which that pixel then
// overwrites; the last pixel goes byte by byte so nothing past the row is written.
void packRowByWords(const uint8_t* src, uint8_t* dst, int width) {
    int x = 0;
    for (; x + 1 < width; ++x, src += kRgbaBytes, dst += kRgbBytes)
        std::memcpy(dst, src, kRgbaBytes);
    if (x < width) {
        dst[0] = src[0];
        dst[1] = src[1];
        dst[2] = src[2];
    }
}

}  // namespace

void rgbToRgbaRow(const uint8_t* src, uint8_t* dst, int width, uint8_t alpha) {
    const int done = widenBlocks(src, dst, width, alpha);
    widenRowByWords(src + done * kRgbBytes, dst + done * kRgbaBytes, width - done, alpha);
}

void rgbaToRgbRow(const uint8_t* src, uint8_t* dst, int width) {
    const int done = packBlocks(src, dst, width);
    packRowByWords(src + done * kRgbaBytes, dst + done * kRgbBytes, width - done);
}

}  // namespace guide_pipeline
}  // namespace velmora
