// SSSE3 rows. The file is built with the baseline flags; only these functions
// carry the ssse3 target, so nothing else in the library depends on the CPU.
// Loads and stores cover exactly the blocks they convert.

#include <tmmintrin.h>

#include "algorithm/guide_filter/rows/row_convert.h"

#define VELMORA_SSSE3 __attribute__((target("ssse3")))

namespace velmora {
namespace rows {
namespace {

constexpr int kRgbBlockPixels = 16;  // 48 RGB bytes, three registers
constexpr int kRgbaBlockPixels = 4;  // one register of RGBA

VELMORA_SSSE3 __m128i load(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

VELMORA_SSSE3 void store(uint8_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

}  // namespace

// Three loads hold 16 pixels; byte alignment cuts them into four runs of four
// pixels, each spread to four words with the alpha ored in.
VELMORA_SSSE3 void rgbToRgbaRow_SSSE3(const uint8_t* src, uint8_t* dst, int width,
                                      uint8_t alpha) {
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i alphas = _mm_set1_epi32(static_cast<int>(static_cast<uint32_t>(alpha) << 24));
    int x = 0;
    for (; x + kRgbBlockPixels <= width; x += kRgbBlockPixels, src += 48, dst += 64) {
        const __m128i a = load(src);
        const __m128i b = load(src + 16);
        const __m128i c = load(src + 32);
        store(dst, _mm_or_si128(_mm_shuffle_epi8(a, spread), alphas));
        store(dst + 16, _mm_or_si128(_mm_shuffle_epi8(_mm_alignr_epi8(b, a, 12), spread), alphas));
        store(dst + 32, _mm_or_si128(_mm_shuffle_epi8(_mm_alignr_epi8(c, b, 8), spread), alphas));
        store(dst + 48, _mm_or_si128(_mm_shuffle_epi8(_mm_srli_si128(c, 4), spread), alphas));
    }
    rgbToRgbaRow_C(src, dst, width - x, alpha);
}

// Four loads of four pixels each lose their alpha; the four 12-byte runs are
// joined into three stores.
VELMORA_SSSE3 void rgbaToRgbRow_SSSE3(const uint8_t* src, uint8_t* dst, int width) {
    const __m128i gather = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    int x = 0;
    for (; x + kRgbBlockPixels <= width; x += kRgbBlockPixels, src += 64, dst += 48) {
        const __m128i p0 = _mm_shuffle_epi8(load(src), gather);
        const __m128i p1 = _mm_shuffle_epi8(load(src + 16), gather);
        const __m128i p2 = _mm_shuffle_epi8(load(src + 32), gather);
        const __m128i p3 = _mm_shuffle_epi8(load(src + 48), gather);
        store(dst, _mm_or_si128(p0, _mm_slli_si128(p1, 12)));
        store(dst + 16, _mm_or_si128(_mm_srli_si128(p1, 4), _mm_slli_si128(p2, 8)));
        store(dst + 32, _mm_or_si128(_mm_srli_si128(p2, 8), _mm_slli_si128(p3, 4)));
    }
    rgbaToRgbRow_C(src, dst, width - x);
}

// Each block is loaded before it is stored, so src == dst works.
VELMORA_SSSE3 void swapRedBlueRow_SSSE3(const uint8_t* src, uint8_t* dst, int width) {
    const __m128i swap = _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
    int x = 0;
    for (; x + kRgbaBlockPixels <= width; x += kRgbaBlockPixels, src += 16, dst += 16)
        store(dst, _mm_shuffle_epi8(load(src), swap));
    swapRedBlueRow_C(src, dst, width - x);
}

VELMORA_SSSE3 void copyAlphaRow_SSSE3(const uint8_t* rgbaWithAlpha, uint8_t* dst4, int width) {
    const __m128i alphaBytes = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    int x = 0;
    for (; x + kRgbaBlockPixels <= width;
         x += kRgbaBlockPixels, rgbaWithAlpha += 16, dst4 += 16) {
        const __m128i alpha = _mm_and_si128(load(rgbaWithAlpha), alphaBytes);
        store(dst4, _mm_or_si128(alpha, _mm_andnot_si128(alphaBytes, load(dst4))));
    }
    copyAlphaRow_C(rgbaWithAlpha, dst4, width - x);
}

}  // namespace rows
}  // namespace velmora
