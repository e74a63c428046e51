/*
 * Checks the row converters byte for byte against the plain C rows, which are themselves checked
 * on hand-written pixels. A table of operations gives four converters with different parameters
 * one call shape, so a single comparison routine can run them for many widths on guarded buffers.
 * That routine is used for the variants the CPU supports and again for the dispatching functions,
 * with the plain switch off and on. The remaining tests cover in-place conversion, the contents of
 * the variant table and which entry the dispatch picks.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "algorithm/guide_filter/rows/row_convert.h"
#include "guarded_buffer.h"

using velmora_test::GuardedBuffer;
namespace rows = velmora::rows;

namespace {

// Block sizes of every variant, one below and one above them, and a 1080p row.
const int kWidths[] = {0, 1, 2, 3, 4, 5, 6, 7, 15, 16, 17, 31, 33, 64, 1921};
// The middle value catches a variant that writes a constant 0 or 255 instead of the alpha it was
// given.
const uint8_t kAlphas[] = {0x00, 0xFF, 0x5A};
constexpr uint8_t kSentinel = 0xA5;
constexpr size_t kMargin = 32;  // destination bytes before the row, which stay untouched
constexpr unsigned kSeed = 20251221;

// Byte counts size the guarded buffers exactly, so a wrong count would either fault in the plain
// rows or leave slack that hides an overrun. The run adapters accept an alpha even where the
// operation ignores it.
struct Operation {
    const char* name;
    size_t srcBytes;  // per pixel
    size_t dstBytes;
    bool takesAlpha;
    bool keepsDst;  // writes only some destination bytes, so the destination starts random
    void (*run)(const rows::RowFunctions&, const uint8_t* src, uint8_t* dst, int width,
                uint8_t alpha);
};

const Operation kOperations[] = {
    {"rgbToRgba", 3, 4, true, false,
     [](const rows::RowFunctions& f, const uint8_t* s, uint8_t* d, int w, uint8_t a) {
         f.rgbToRgba(s, d, w, a);
     }},
    {"rgbaToRgb", 4, 3, false, false,
     [](const rows::RowFunctions& f, const uint8_t* s, uint8_t* d, int w, uint8_t) {
         f.rgbaToRgb(s, d, w);
     }},
    {"swapRedBlue", 4, 4, false, false,
     [](const rows::RowFunctions& f, const uint8_t* s, uint8_t* d, int w, uint8_t) {
         f.swapRedBlue(s, d, w);
     }},
    {"copyAlpha", 4, 4, false, true,
     [](const rows::RowFunctions& f, const uint8_t* s, uint8_t* d, int w, uint8_t) {
         f.copyAlpha(s, d, w);
     }},
};

// The unqualified functions, run as one more variant so the dispatch is checked too.
const rows::RowFunctions kDispatch = {rows::rgbToRgbaRow, rows::rgbaToRgbRow,
                                      rows::swapRedBlueRow, rows::copyAlphaRow};

// Relies on the plain variant being the first table entry, which
// TableStartsWithPlainAndHoldsTheArchitecturesSimd asserts.
const rows::RowFunctions& plainRows() { return rows::rowVariants().front().rows; }

void fillRandom(uint8_t* p, size_t n, std::mt19937& rng) {
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(rng());
}

// Reads as many bytes from actual as expected holds, so actual must be at least that long. An
// empty string means equal. The reported offset counts the margin: byte 35 is byte 3 of the row.
std::string firstDifference(const std::vector<uint8_t>& expected, const uint8_t* actual) {
    const auto diff = std::mismatch(expected.begin(), expected.end(), actual);
    if (diff.first == expected.end()) return "";
    return "byte " + std::to_string(diff.first - expected.begin()) + " (row starts at " +
           std::to_string(kMargin) + "): expected " + std::to_string(*diff.first) + ", got " +
           std::to_string(*diff.second);
}

// Runs `functions` on a source row and a destination row that both end right before an
// inaccessible page (so a block past the row faults), and compares the destination,
// with the margin in front of it, to what the plain rows write.
void expectMatchesPlain(const rows::RowFunctions& functions, const Operation& op, int width,
                        uint8_t alpha) {
    // Seeding from the width makes a failure repeat with the same bytes, whichever cases ran
    // before it.
    std::mt19937 rng(kSeed + static_cast<unsigned>(width));
    GuardedBuffer src(op.srcBytes * width);
    // The margin shares the allocation with the row, so a write before the row shows up as a
    // changed sentinel rather than a fault. For 16 RGBA pixels this is 32 + 64 = 96 bytes; for
    // width 0 only the margin remains.
    GuardedBuffer dst(kMargin + op.dstBytes * width);
    fillRandom(src.data(), src.size(), rng);
    std::memset(dst.data(), kSentinel, dst.size());
    if (op.keepsDst) fillRandom(dst.data() + kMargin, dst.size() - kMargin, rng);
    // Copied after the destination is filled, so both runs start from identical bytes. Taken
    // earlier, copyAlpha would differ in the colour bytes it leaves alone.
    std::vector<uint8_t> expected(dst.data(), dst.data() + dst.size());

    op.run(plainRows(), src.data(), expected.data() + kMargin, width, alpha);
    op.run(functions, src.data(), dst.data() + kMargin, width, alpha);
    EXPECT_EQ(firstDifference(expected, dst.data()), "");
}

void expectEveryOperationMatchesPlain(const rows::RowFunctions& functions) {
    for (const Operation& op : kOperations) {
        for (int width : kWidths) {
            for (uint8_t alpha : kAlphas) {
                // Operations without an alpha run once per width, so the 15 widths give 45 runs
                // for rgbToRgba and 15 for each of the other three.
                if (!op.takesAlpha && alpha != kAlphas[0]) continue;
                SCOPED_TRACE(testing::Message() << op.name << ", width " << width << ", alpha "
                                                << int(alpha));
                expectMatchesPlain(functions, op, width, alpha);
            }
        }
    }
}

class RowConvert : public testing::Test {
protected:
    // The plain switch outlives a test, so it is cleared here even when a failed assertion leaves
    // a test early with it set.
    void TearDown() override { rows::forcePlainRows(false); }
};

TEST_F(RowConvert, EveryAvailableVariantWritesThePlainBytesOnGuardedRows) {
    for (const rows::RowVariant& variant : rows::rowVariants()) {
        // A variant the CPU does not support could stop the process with an illegal instruction,
        // so it is passed over.
        if (!variant.available) continue;
        SCOPED_TRACE(variant.name);
        expectEveryOperationMatchesPlain(variant.rows);
    }
}

TEST_F(RowConvert, DispatchWritesThePlainBytesWithAndWithoutThePlainSwitch) {
    for (bool plain : {false, true}) {
        SCOPED_TRACE(plain ? "plain forced" : "preferred");
        rows::forcePlainRows(plain);
        expectEveryOperationMatchesPlain(kDispatch);
    }
}

// swapRedBlueRow may convert in place; the plain rows, out of place, give the expected bytes.
TEST_F(RowConvert, SwapRedBlueInPlace) {
    for (const rows::RowVariant& variant : rows::rowVariants()) {
        if (!variant.available) continue;
        for (int width : kWidths) {
            SCOPED_TRACE(testing::Message() << variant.name << ", width " << width);
            std::mt19937 rng(kSeed + static_cast<unsigned>(width));
            GuardedBuffer row(4 * static_cast<size_t>(width));
            fillRandom(row.data(), row.size(), rng);
            // The source is saved before the conversion overwrites it; the plain rows then work
            // from this copy.
            const std::vector<uint8_t> source(row.data(), row.data() + row.size());
            std::vector<uint8_t> expected(source.size());
            plainRows().swapRedBlue(source.data(), expected.data(), width);
            variant.rows.swapRedBlue(row.data(), row.data(), width);
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), row.data()));
        }
    }
}

// The plain rows against hand-written pixels; every other variant is held to them.
TEST_F(RowConvert, PlainRowsOnKnownPixels) {
    const rows::RowFunctions& plain = plainRows();
    const uint8_t rgb[] = {1, 2, 3, 4, 5, 6};
    const uint8_t rgba[] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t out4[8];
    uint8_t out3[6];

    plain.rgbToRgba(rgb, out4, 2, 9);
    EXPECT_EQ(std::vector<uint8_t>(out4, out4 + 8), (std::vector<uint8_t>{1, 2, 3, 9, 4, 5, 6, 9}));
    plain.rgbaToRgb(rgba, out3, 2);
    EXPECT_EQ(std::vector<uint8_t>(out3, out3 + 6), (std::vector<uint8_t>{1, 2, 3, 5, 6, 7}));
    plain.swapRedBlue(rgba, out4, 2);
    EXPECT_EQ(std::vector<uint8_t>(out4, out4 + 8), (std::vector<uint8_t>{3, 2, 1, 4, 7, 6, 5, 8}));
    // Only the fourth byte of each pixel may change: 13 becomes 4 and 17 becomes 8, while the
    // colour bytes keep their old values.
    uint8_t dst[] = {10, 11, 12, 13, 14, 15, 16, 17};
    plain.copyAlpha(rgba, dst, 2);
    EXPECT_EQ(std::vector<uint8_t>(dst, dst + 8),
              (std::vector<uint8_t>{10, 11, 12, 4, 14, 15, 16, 8}));
}

TEST_F(RowConvert, TableStartsWithPlainAndHoldsTheArchitecturesSimd) {
    const std::vector<rows::RowVariant>& variants = rows::rowVariants();
    ASSERT_FALSE(variants.empty());
    EXPECT_STREQ(variants.front().name, "C");
    EXPECT_TRUE(variants.front().available);
    EXPECT_EQ(variants.front().rows.rgbToRgba, &rows::rgbToRgbaRow_C);
    EXPECT_EQ(variants.front().rows.rgbaToRgb, &rows::rgbaToRgbRow_C);
    EXPECT_EQ(variants.front().rows.swapRedBlue, &rows::swapRedBlueRow_C);
    EXPECT_EQ(variants.front().rows.copyAlpha, &rows::copyAlphaRow_C);
    std::vector<std::string> names;
    for (const rows::RowVariant& variant : variants) names.push_back(variant.name);
#if defined(__x86_64__)
    EXPECT_EQ(names, (std::vector<std::string>{"C", "SSSE3"}));
    // The SIMD entry stays in the table on a CPU without SSSE3 and is only marked unavailable, so
    // the list of names does not depend on the machine.
    EXPECT_EQ(variants.back().available, __builtin_cpu_supports("ssse3") != 0);
#elif defined(__aarch64__)
    EXPECT_EQ(names, (std::vector<std::string>{"C", "NEON"}));
    EXPECT_TRUE(variants.back().available);
#endif
}

TEST_F(RowConvert, DispatchPicksTheLastAvailableVariantUnlessPlainIsForced) {
    const std::vector<rows::RowVariant>& variants = rows::rowVariants();
    // Searching from the back treats the table as ordered by rising preference: with C and SSSE3
    // both available it finds SSSE3, and with SSSE3 unavailable it falls back to C.
    const auto preferred = std::find_if(variants.rbegin(), variants.rend(),
                                        [](const rows::RowVariant& v) { return v.available; });
    ASSERT_NE(preferred, variants.rend());
    // Compares addresses, so the active variant has to be the table's own entry and not an equal
    // copy.
    EXPECT_EQ(&rows::activeRowVariant(), &*preferred);

    rows::forcePlainRows(true);
    EXPECT_EQ(&rows::activeRowVariant(), &variants.front());
    EXPECT_STREQ(rows::activeRowVariant().name, "C");

    // Clearing the switch must bring back the same entry, which shows that forcing plain rows does
    // not alter the preferred choice.
    rows::forcePlainRows(false);
    EXPECT_EQ(&rows::activeRowVariant(), &*preferred);
}

}  // namespace
