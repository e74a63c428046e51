// Fuzz target: CGpuGuideFilter::calcAreaParams over source and destination
// sizes 1 ... 20000 and entry limits -2 ... 1600.
//
// Every call must return 0 or -13. On -13 the three outputs keep the caller's
// values, the table holds exactly max(limit, 1) entries and one error record
// was written. On 0 no record was written and these hold for every ratio:
//   G1  1 <= entries <= max(limit, 1); smallBlockCount == entries;
//       bigBlockPixelCount >= 1; bigBlockCount == src / bigBlockPixelCount.
//   G2  entry 0 is {0, ceil(r) - 1, 1, frac} bit for bit (r = float(src) /
//       float(dst), frac = r - floor(r), all in single precision).
//   G3  indices are whole numbers, 0 <= beginIndex <= endIndex <= src - 1.
//   G4  consecutive entries share a pixel: beginIndex[k+1] == endIndex[k], and
//       split it without loss: beginRatio[k+1] + endRatio[k] == 1 (to 2^-23).
//   G5  the last entry has endRatio 1; weights lie in [0, 1].
//
// The properties of the area footprints hold only where the pipeline uses the
// tables, a ratio above 1 that is not whole (src > dst, src % dst != 0):
//   F1  every weight lies in (0, 1].
//   F2  every entry covers the ratio: beginRatio + (endIndex - beginIndex - 1)
//       + endRatio == r within kCoverTolerance, and spans at least two pixels.
//       Exempt: a last entry that ends on the source's last pixel. The table
//       stops there when the pattern did not close first; that entry is cut
//       back to the source (or gets endRatio 1) and covers what is left, and
//       may even begin on the last pixel ({src-1, src-1, r', 1}). It then lies
//       at index >= dst - 1 (see F3), so at most the last destination pixel
//       uses it, whose footprint does end at the source's end.
//   F3  counts: when bigBlockPixelCount <= src the pattern closed and
//       bigBlockPixelCount == last endIndex + 1; otherwise the table ran to the
//       end of the source, is one big block (bigBlockCount 0) and has at least
//       dst entries, so every destination pixel finds its entry in block 0.
//   F4  footprints: destination pixel x maps, as the compute bodies read the
//       table, to block k = x / n, origin k * P, entry x - k * n. Its footprint
//       [origin + beginIndex + 1 - beginRatio, origin + endIndex + endRatio]
//       must lie inside the source and within kDriftTolerance pixels of the
//       exact [x * src / dst, (x + 1) * src / dst].
//
// Whole ratios (endRatio 0 on every entry but the last) and ratios of 1 or
// less (entries that begin and end on one pixel) satisfy only G1-G5.
//
// F4 found tables that closed on a single-precision near miss (e.g. 13803 ->
// 13271 after 1372 entries): every further big block shifted and the last
// destination pixels read past the source. Closing now also needs the exact
// integer match, and such ratios run into the entry limit instead. F1 then
// found near misses whose rounded end fell exactly on a pixel boundary
// (18316 -> 1029, entry 1024): the next entry began with weight 0.

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "algorithm/guide_filter/gpu_guide_filter.h"
#include "common/velmora_log.h"
#include "log_capture.h"

using velmora::SGuideFilterParamsInfo;

namespace {

constexpr int kMaxSize = 20000;
constexpr int kMinLimit = -2;
constexpr int kMaxLimit = 1600;
constexpr int kOutputSentinel = -7777;

// The closing test accepts 1e-5; the other entries carry a few roundings of
// values below 2 (2^-20 is ample for them).
constexpr double kCoverTolerance = 1e-5 + 0x1p-20;
// A footprint edge drifts by at most about (2^-23 + 2^-24 (1 + r)) per entry
// from the rounded ratio and weights; with at most 1500 entries and
// entries * r <= 20000 that stays below 1.5e-3 px.
constexpr double kDriftTolerance = 2e-3;

struct Request {
    int src;
    int dst;
    int limit;
};

struct Outputs {
    int smallBlockCount = kOutputSentinel;
    int bigBlockPixelCount = kOutputSentinel;
    int bigBlockCount = kOutputSentinel;
};

[[noreturn]] void fail(const Request& q, const char* what, long index = -1) {
    std::fprintf(stderr, "calcAreaParams(%d, %d, %d): %s (entry %ld)\n", q.src, q.dst, q.limit,
                 what, index);
    std::abort();
}

void require(bool holds, const Request& q, const char* what, long index = -1) {
    if (!holds) fail(q, what, index);
}

bool isWhole(float v) { return v == std::floor(v); }

void checkFailure(const Request& q, const std::vector<SGuideFilterParamsInfo>& table,
                  const Outputs& out, int records) {
    require(out.smallBlockCount == kOutputSentinel && out.bigBlockPixelCount == kOutputSentinel &&
                out.bigBlockCount == kOutputSentinel,
            q, "outputs written on failure");
    const size_t kept = static_cast<size_t>(q.limit > 1 ? q.limit : 1);
    require(table.size() == kept, q, "table does not keep the entries up to the limit");
    require(records == 1, q, "failure without exactly one error record");
}

void checkGeneral(const Request& q, const std::vector<SGuideFilterParamsInfo>& table,
                  const Outputs& out) {
    const size_t limit = static_cast<size_t>(q.limit > 1 ? q.limit : 1);
    require(!table.empty() && table.size() <= limit, q, "G1 entry count");
    require(out.smallBlockCount == static_cast<int>(table.size()), q, "G1 smallBlockCount");
    require(out.bigBlockPixelCount >= 1, q, "G1 bigBlockPixelCount");
    require(out.bigBlockCount == q.src / out.bigBlockPixelCount, q, "G1 bigBlockCount");

    const float ratio = static_cast<float>(q.src) / static_cast<float>(q.dst);
    const float frac = ratio - std::floor(ratio);
    const SGuideFilterParamsInfo& first = table[0];
    require(first.beginIndex == 0.0f && first.endIndex == std::ceil(ratio) - 1.0f &&
                first.beginRatio == 1.0f && first.endRatio == frac,
            q, "G2 entry 0");

    for (size_t k = 0; k < table.size(); ++k) {
        const SGuideFilterParamsInfo& e = table[k];
        require(isWhole(e.beginIndex) && isWhole(e.endIndex), q, "G3 fractional index", k);
        require(e.beginIndex >= 0.0f && e.beginIndex <= e.endIndex &&
                    e.endIndex <= static_cast<float>(q.src - 1),
                q, "G3 index outside the source", k);
        require(e.beginRatio >= 0.0f && e.beginRatio <= 1.0f && e.endRatio >= 0.0f &&
                    e.endRatio <= 1.0f,
                q, "G5 weight outside [0, 1]", k);
        if (k + 1 == table.size()) break;
        const SGuideFilterParamsInfo& next = table[k + 1];
        require(next.beginIndex == e.endIndex, q, "G4 entries do not share a pixel", k);
        require(std::fabs(double(next.beginRatio) + double(e.endRatio) - 1.0) <= 0x1p-23, q,
                "G4 shared pixel not split without loss", k);
    }
    require(table.back().endRatio == 1.0f, q, "G5 last endRatio");
}

void checkFootprintEntries(const Request& q, const std::vector<SGuideFilterParamsInfo>& table,
                           const Outputs& out) {
    const double ratio = static_cast<float>(q.src) / static_cast<float>(q.dst);
    for (size_t k = 0; k < table.size(); ++k) {
        const SGuideFilterParamsInfo& e = table[k];
        require(e.beginRatio > 0.0f && e.endRatio > 0.0f, q, "F1 zero weight", k);
        const bool cutAtSourceEnd =
            k + 1 == table.size() && e.endIndex == static_cast<float>(q.src - 1);
        if (cutAtSourceEnd) continue;
        require(e.endIndex >= e.beginIndex + 1.0f, q, "F2 entry within one pixel", k);
        const double cover =
            double(e.beginRatio) + (double(e.endIndex) - e.beginIndex - 1.0) + e.endRatio;
        require(std::fabs(cover - ratio) <= kCoverTolerance, q, "F2 coverage", k);
    }
    const int lastEnd = static_cast<int>(table.back().endIndex);
    if (out.bigBlockPixelCount <= q.src) {
        require(out.bigBlockPixelCount == lastEnd + 1, q, "F3 closed pattern size");
    } else {
        require(out.bigBlockCount == 0, q, "F3 run to the end is not one big block");
        require(out.smallBlockCount >= q.dst, q, "F3 run to the end has too few entries");
    }
}

// F4; returns the first destination pixel whose footprint is off, or -1.
long firstDriftingPixel(const Request& q, const std::vector<SGuideFilterParamsInfo>& table,
                        const Outputs& out) {
    const double exact = static_cast<double>(q.src) / q.dst;
    const int n = out.smallBlockCount;
    for (int x = 0; x < q.dst; ++x) {
        const int block = x / n;
        const SGuideFilterParamsInfo& e = table[x - block * n];
        const double origin = static_cast<double>(block) * out.bigBlockPixelCount;
        const double lastPixel = origin + e.endIndex;
        const double begin = origin + e.beginIndex + 1.0 - e.beginRatio;
        const double end = lastPixel + e.endRatio;
        if (lastPixel > q.src - 1 || std::fabs(begin - x * exact) > kDriftTolerance ||
            std::fabs(end - (x + 1) * exact) > kDriftTolerance)
            return x;
    }
    return -1;
}

void checkFootprints(const Request& q, const std::vector<SGuideFilterParamsInfo>& table,
                     const Outputs& out) {
    checkFootprintEntries(q, table, out);
    const long x = firstDriftingPixel(q, table, out);
    if (x >= 0) fail(q, "F4 footprint outside the source or drifted", x);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static velmora_test::LogCapture capture;
    FuzzedDataProvider provider(data, size);
    const Request q{provider.ConsumeIntegralInRange(1, kMaxSize),
                    provider.ConsumeIntegralInRange(1, kMaxSize),
                    provider.ConsumeIntegralInRange(kMinLimit, kMaxLimit)};

    capture.clear();
    std::vector<SGuideFilterParamsInfo> table;
    Outputs out;
    velmora::CGpuGuideFilter filter;
    const int result = filter.calcAreaParams(q.src, q.dst, q.limit, table, &out.smallBlockCount,
                                             &out.bigBlockPixelCount, &out.bigBlockCount);
    const int records = static_cast<int>(capture.records().size());
    if (result == -13) {
        checkFailure(q, table, out, records);
        return 0;
    }
    require(result == 0, q, "result neither 0 nor -13");
    require(records == 0, q, "success wrote a record");
    checkGeneral(q, table, out);
    if (q.src > q.dst && q.src % q.dst != 0) checkFootprints(q, table, out);
    return 0;
}
