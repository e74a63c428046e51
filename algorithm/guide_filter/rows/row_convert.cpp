/*
 * Holds the plain byte loops and picks the variant that the unqualified converters run. Each of
 * those calls goes through activeRowVariant, which reads the force flag and returns either the
 * first table entry or the cached preferred one. The table is built on first use and not changed
 * afterwards, so references into it stay valid. The SIMD variants also call the plain loops for
 * the end of a row.
 */
#include "algorithm/guide_filter/rows/row_convert.h"

#include <atomic>

namespace velmora {
namespace rows {

void rgbToRgbaRow_C(const uint8_t* src, uint8_t* dst, int width, uint8_t alpha) {
    for (int x = 0; x < width; ++x, src += 3, dst += 4) {
        dst[0] = src[0];
        dst[1] = src[1];
        dst[2] = src[2];
        dst[3] = alpha;
    }
}

void rgbaToRgbRow_C(const uint8_t* src, uint8_t* dst, int width) {
    for (int x = 0; x < width; ++x, src += 4, dst += 3) {
        dst[0] = src[0];
        dst[1] = src[1];
        dst[2] = src[2];
    }
}

// Both channels are read before either is written, so src == dst works.
void swapRedBlueRow_C(const uint8_t* src, uint8_t* dst, int width) {
    for (int x = 0; x < width; ++x, src += 4, dst += 4) {
        const uint8_t red = src[0];
        const uint8_t blue = src[2];
        dst[0] = blue;
        dst[1] = src[1];
        dst[2] = red;
        dst[3] = src[3];
    }
}

void copyAlphaRow_C(const uint8_t* rgbaWithAlpha, uint8_t* dst4, int width) {
    // Pixel 2 copies byte 11 alone; bytes 8 to 10 of `dst4` are not touched.
    for (int x = 0; x < width; ++x) dst4[4 * x + 3] = rgbaWithAlpha[4 * x + 3];
}

namespace {

constexpr RowFunctions kPlainRows = {rgbToRgbaRow_C, rgbaToRgbRow_C, swapRedBlueRow_C,
                                     copyAlphaRow_C};

#if defined(__x86_64__)
// The x86-64 baseline stops at SSE2, so SSSE3 is asked of the CPU.
bool cpuHasSsse3() {
    // Fills the feature data the next call reads, in case this runs before the runtime's own
    // constructors have.
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3");
}
#endif

std::vector<RowVariant> buildVariants() {
    // The order is a contract: front() is taken as the plain variant, and the preferred search
    // starts at the back.
    std::vector<RowVariant> variants = {{"C", kPlainRows, true}};
#if defined(__x86_64__)
    // Listed even where the CPU lacks SSSE3, with `available` false, so code walking the table
    // must test that flag before calling the rows.
    variants.push_back({"SSSE3",
                        {rgbToRgbaRow_SSSE3, rgbaToRgbRow_SSSE3, swapRedBlueRow_SSSE3,
                         copyAlphaRow_SSSE3},
                        cpuHasSsse3()});
#endif
#if defined(__aarch64__)
    variants.push_back({"NEON",
                        {rgbToRgbaRow_NEON, rgbaToRgbRow_NEON, swapRedBlueRow_NEON,
                         copyAlphaRow_NEON},
                        true});
#endif
    return variants;
}

const RowVariant& preferredVariant() {
    // The static makes the search run once, even with several threads. The lambda spells out its
    // reference return type because a deduced one would return a copy.
    static const RowVariant& preferred = [] () -> const RowVariant& {
        const std::vector<RowVariant>& variants = rowVariants();
        for (auto it = variants.rbegin(); it != variants.rend(); ++it)
            if (it->available) return *it;
        return variants.front();
    }();
    return preferred;
}

// Relaxed access is enough, as the flag publishes no other data. A conversion already running
// keeps the variant it fetched.
std::atomic<bool> plainForced{false};

}  // namespace

const std::vector<RowVariant>& rowVariants() {
    static const std::vector<RowVariant> variants = buildVariants();
    return variants;
}

const RowVariant& activeRowVariant() {
    return plainForced.load(std::memory_order_relaxed) ? rowVariants().front()
                                                       : preferredVariant();
}

void forcePlainRows(bool plain) { plainForced.store(plain, std::memory_order_relaxed); }

void rgbToRgbaRow(const uint8_t* src, uint8_t* dst, int width, uint8_t alpha) {
    activeRowVariant().rows.rgbToRgba(src, dst, width, alpha);
}

void rgbaToRgbRow(const uint8_t* src, uint8_t* dst, int width) {
    activeRowVariant().rows.rgbaToRgb(src, dst, width);
}

void swapRedBlueRow(const uint8_t* src, uint8_t* dst, int width) {
    activeRowVariant().rows.swapRedBlue(src, dst, width);
}

void copyAlphaRow(const uint8_t* rgbaWithAlpha, uint8_t* dst4, int width) {
    activeRowVariant().rows.copyAlpha(rgbaWithAlpha, dst4, width);
}

}  // namespace rows
}  // namespace velmora
