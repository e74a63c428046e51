/*
 * Checks how an area downscale's footprints are tabulated: source pixels per destination pixel, as
 * inclusive first and last indices with the weight of each end pixel. The table covers one repeat
 * of the pattern, after which a block ends on a source pixel boundary and the rest of the image
 * reuses the same entries. The tests go through one helper and compare entries bit for bit, for
 * plain ratios, for ratios where float rounding disturbs the closing, and for patterns longer than
 * the entry limit. That last group also reads the captured log.
 */
#include <android/log.h>
#include <gtest/gtest.h>

#include <vector>

#include "algorithm/guide_filter/gpu_guide_filter.h"
#include "log_capture.h"

using velmora::SGuideFilterParamsInfo;

namespace {

struct Outputs {
    int smallBlockCount = 0;
    int bigBlockPixelCount = 0;
    int bigBlockCount = 0;
};

// Builds a new filter for each call, so no case can depend on state an earlier one left in the
// object. The return value is 0 on success; the caller owns the table and the outputs, so both can
// be inspected after a failure.
int calc(int src, int dst, int limit, std::vector<SGuideFilterParamsInfo>& table, Outputs& out) {
    velmora::CGpuGuideFilter filter;
    return filter.calcAreaParams(src, dst, limit, table, &out.smallBlockCount,
                                 &out.bigBlockPixelCount, &out.bigBlockCount);
}

// Exact float32 comparison: the tables are specified to the last bit.
void expectEntry(const SGuideFilterParamsInfo& e, float b, float t, float br, float er) {
    // EXPECT_FLOAT_EQ would accept a difference of up to 4 units in the last place and so hide a
    // change in rounding order; plain equality does not.
    EXPECT_EQ(e.beginIndex, b);
    EXPECT_EQ(e.endIndex, t);
    EXPECT_EQ(e.beginRatio, br);
    EXPECT_EQ(e.endRatio, er);
}

struct TableCase {
    int src, dst;
    std::vector<SGuideFilterParamsInfo> entries;  // leading entries to compare exactly
    int smallBlockCount, bigBlockPixelCount, bigBlockCount;
};

// 1080 to 480 is 2.25 source pixels per block. Block 0 spans 0 to 2.25: pixels 0 and 1 whole and
// 0.25 of pixel 2. Block 1 takes the other 0.75 of pixel 2 and runs to 4.5. Block 3 ends exactly
// at 9, so the table closes with 4 entries.
TEST(AreaParams, TablesOfKnownRatios) {
    const TableCase cases[] = {
        {1080, 480, {{0, 2, 1, 0.25f}, {2, 4, 0.75f, 0.5f}, {4, 6, 0.5f, 0.75f}, {6, 8, 0.25f, 1}},
         4, 9, 120},
        {1000, 300, {{0, 3, 1, 0.33333325f}, {3, 6, 0.66666675f, 0.6666665f}, {6, 9, 0.3333335f, 1}},
         3, 10, 100},
        {1080, 300,
         {{0, 3, 1, 0.5999999f},
          {3, 7, 0.4000001f, 0.19999981f},
          {7, 10, 0.8000002f, 0.7999997f},
          {10, 14, 0.20000029f, 0.39999962f},
          {14, 17, 0.6000004f, 1}},
         5, 18, 60},
        {1920, 1080, {{0, 1, 1, 0.7777778f}}, 9, 16, 120},
    };
    for (const TableCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.src) + "->" + std::to_string(c.dst));
        std::vector<SGuideFilterParamsInfo> table;
        Outputs out;
        ASSERT_EQ(calc(c.src, c.dst, 1500, table, out), 0);
        // Must stop the test on a mismatch, since the loop below indexes the table by the expected
        // entries.
        ASSERT_EQ(table.size(), static_cast<size_t>(c.smallBlockCount));
        for (size_t i = 0; i < c.entries.size(); ++i) {
            SCOPED_TRACE(i);
            const auto& e = c.entries[i];
            expectEntry(table[i], e.beginIndex, e.endIndex, e.beginRatio, e.endRatio);
        }
        // The three numbers tie together: 4 entries cover 9 source pixels, 1080 / 9 gives 120
        // repeats, and 120 * 4 is the 480 destination pixels.
        EXPECT_EQ(out.smallBlockCount, c.smallBlockCount);
        EXPECT_EQ(out.bigBlockPixelCount, c.bigBlockPixelCount);
        EXPECT_EQ(out.bigBlockCount, c.bigBlockCount);
    }
}

TEST(AreaParams, NineEntriesOf1920To1080) {
    std::vector<SGuideFilterParamsInfo> table;
    Outputs out;
    ASSERT_EQ(calc(1920, 1080, 1500, table, out), 0);
    ASSERT_EQ(table.size(), 9u);
    // Entry 4 spans 7.111 to 8.889, so both end pixels weigh about 0.8889; the two literals differ
    // in the last bits because each comes from its own rounded steps.
    expectEntry(table[4], 7, 8, 0.88888884f, 0.88888896f);
    expectEntry(table[8], 14, 15, 0.7777777f, 1);
}

TEST(AreaParams, RoundingMissRunsToTheEndOfTheSource) {
    std::vector<SGuideFilterParamsInfo> table;
    Outputs out;
    ASSERT_EQ(calc(172, 85, 1500, table, out), 0);
    ASSERT_EQ(table.size(), 85u);
    // The last block starts at 84 * 172 / 85 = 169.976, which leaves about 0.0235 of pixel 169,
    // and takes pixel 171 whole.
    expectEntry(table[84], 169, 171, 0.023519516f, 1);
    EXPECT_EQ(out.smallBlockCount, 85);
    // The pixel count is one past the uncut end (172), so no whole big block fits;
    // every destination pixel lies in big block 0.
    EXPECT_EQ(out.bigBlockPixelCount, 173);
    EXPECT_EQ(out.bigBlockCount, 0);
}

TEST(AreaParams, NearMissOnAPixelBoundaryKeepsEveryWeightPositive) {
    // Block 1024 of 18316 -> 1029 ends 0.00097 px past pixel 18227, but the
    // rounded ratio lands it on the boundary; it now ends one rounding step
    // past it instead of handing block 1025 a zero weight there.
    std::vector<SGuideFilterParamsInfo> table;
    Outputs out;
    ASSERT_EQ(calc(18316, 1029, 1500, table, out), 0);
    ASSERT_EQ(table.size(), 1030u);
    // 0x1p-23f is one float32 rounding step at 1.0. Pixel 18227 is shared by both blocks, and its
    // two weights still add up to exactly 1.
    expectEntry(table[1023], 18209, 18227, 0.7998047f, 0x1p-23f);
    expectEntry(table[1024], 18227, 18244, 1.0f - 0x1p-23f, 0.7998048f);
    for (const SGuideFilterParamsInfo& e : table) {
        EXPECT_GT(e.beginRatio, 0.0f);
        EXPECT_GT(e.endRatio, 0.0f);
    }
}

struct LimitCase {
    int src, dst, limit;
    int result;
    size_t entriesLeft;
    // In the failing cases this is one more than the entries left: the count at which the limit
    // was exceeded.
    int recordedCount;  // 0: no record
};

// 1080 to 480 needs 4 entries, so a limit of 4 passes and 3 fails with 3 entries kept. Limits of 0
// and -7 give the same result as 1: the first entry is still written. 4001 and 1600 share no
// factor, so that pattern would need 1600 entries, over the limit of 1500.
TEST(AreaParams, EntryLimit) {
    const LimitCase cases[] = {
        {1080, 480, 4, 0, 4, 0},      {1080, 480, 3, -13, 3, 4},
        {1080, 480, 1, -13, 1, 2},    {1080, 480, 0, -13, 1, 2},
        {1080, 480, -7, -13, 1, 2},   {4001, 1600, 1500, -13, 1500, 1501},
        // A float near miss after 1371 blocks once closed this table early;
        // repeating it drifted the footprints past the source. The ratio
        // needs 13271 blocks to close exactly.
        {13803, 13271, 1500, -13, 1500, 1501},
    };
    velmora_test::LogCapture capture;
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.src) + "->" + std::to_string(c.dst) + " limit " +
                     std::to_string(c.limit));
        // One capture serves all the cases, so records of the previous case must go before the
        // call.
        capture.clear();
        std::vector<SGuideFilterParamsInfo> table;
        // Three different negative start values, so an overwritten or swapped output shows up.
        Outputs out{-1, -2, -3};
        EXPECT_EQ(calc(c.src, c.dst, c.limit, table, out), c.result);
        EXPECT_EQ(table.size(), c.entriesLeft);
        if (c.result != 0) {
            EXPECT_EQ(out.smallBlockCount, -1);  // outputs untouched on failure
            EXPECT_EQ(out.bigBlockPixelCount, -2);
            EXPECT_EQ(out.bigBlockCount, -3);
        }
        const auto records = capture.records();
        if (c.recordedCount == 0) {
            EXPECT_TRUE(records.empty()) << capture.dump();
            continue;
        }
        ASSERT_EQ(records.size(), 1u) << capture.dump();
        EXPECT_EQ(records[0].priority, ANDROID_LOG_ERROR);
        EXPECT_EQ(records[0].tag, "VELMORA");
        const std::string& text = records[0].text;
        // rfind from position 0 is a prefix test; it stops before the line number, so moving code
        // in the source file does not break it.
        EXPECT_EQ(text.rfind("File: algorithm/guide_filter/gpu_guide_filter.cpp, Func: calcAreaParams() Line: ", 0), 0u) << text;
        EXPECT_NE(text.find("--- test velmora the src_size's scale no supported count:" +
                            std::to_string(c.recordedCount)),
                  std::string::npos)
            << text;
    }
}

}  // namespace
