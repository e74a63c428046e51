#include "algorithm/guide_filter/downscale/area_params.h"

#include <cmath>
#include <cstdint>

namespace velmora {
namespace guide_pipeline {
namespace {

// True when `blocks` small blocks span exactly `pixels` source pixels. The float
// closing test alone also accepts near misses of long patterns, whose repeats
// then drift and whose last footprint reaches past the source.
bool closesBigBlock(int blocks, int pixels, int srcSize, int dstSize) {
    return static_cast<int64_t>(blocks) * srcSize == static_cast<int64_t>(pixels) * dstSize;
}

// The part u of its last pixel that block `blocks` covers, when single
// precision rounded it to exactly 1 without the pattern closing (a near miss
// of the closing test). Taken as is, the block would end on the boundary at
// `boundary` and hand the next block a zero weight there; instead it ends one
// rounding step on the side of the boundary where the exact end lies.
float offBoundaryPart(int blocks, int boundary, int srcSize, int dstSize) {
    const bool pastBoundary =
        static_cast<int64_t>(blocks) * srcSize > static_cast<int64_t>(boundary) * dstSize;
    return std::nextafter(1.0f, pastBoundary ? 2.0f : 0.0f);
}

}  // namespace

// All arithmetic is single precision, in the order written: the compute bodies
// rely on entry 0's endIndex + endRatio being the exact ratio the GPU sees.
int calcAreaParams(int srcSize, int dstSize, int maxSmallBlockCount,
                   std::vector<SGuideFilterParamsInfo>& paramsInfo, int* smallBlockCount,
                   int* bigBlockPixelCount, int* bigBlockCount, int* refusedCount) {
    const float ratio = static_cast<float>(srcSize) / static_cast<float>(dstSize);
    const int ceilRatio = static_cast<int>(std::ceil(ratio));
    const float frac = ratio - std::floor(ratio);
    const float blockSpan = frac + 1.0f;  // rounded once, before the loop
    const int limit = maxSmallBlockCount > 1 ? maxSmallBlockCount : 1;

    paramsInfo.push_back({0.0f, static_cast<float>(ceilRatio - 1), 1.0f, frac});
    int pixelCounter = ceilRatio;
    int lastEntry = 0;
    for (int i = 0;; ++i) {
        const int last = static_cast<int>(paramsInfo[i].endIndex);
        if (last >= srcSize) {
            lastEntry = i;
            break;
        }
        if (i == limit - 1) {
            if (refusedCount != nullptr) *refusedCount = limit + 1;
            return GUIDE_FILTER_GPU_TABLE_TOO_LONG;
        }
        const float freePart = 1.0f - paramsInfo[i].endRatio;
        if (std::fabs(freePart - frac) < 1e-5f &&
            closesBigBlock(i + 2, last + ceilRatio, srcSize, dstSize)) {
            // This block ends on a pixel boundary and closes the big block.
            paramsInfo.push_back({static_cast<float>(last), static_cast<float>(last + ceilRatio - 1),
                                  freePart, 1.0f});
            pixelCounter += ceilRatio;
            lastEntry = i + 1;
            break;
        }
        float nextPart = blockSpan - freePart;
        if (nextPart == 1.0f)
            nextPart = offBoundaryPart(i + 2, last + ceilRatio, srcSize, dstSize);
        if (nextPart > 1.0f) {
            paramsInfo.push_back({static_cast<float>(last), static_cast<float>(last + ceilRatio),
                                  freePart, nextPart - 1.0f});
            pixelCounter += ceilRatio + 1;
        } else {
            paramsInfo.push_back({static_cast<float>(last),
                                  static_cast<float>(last + ceilRatio - 1), freePart, nextPart});
            pixelCounter += ceilRatio;
        }
    }

    SGuideFilterParamsInfo& end = paramsInfo[lastEntry];
    if (static_cast<int>(end.endIndex) >= srcSize) {
        end.endRatio = 1.0f;
        end.endIndex = static_cast<float>(srcSize) - 1.0f;
    }
    if (static_cast<int>(end.endIndex) == srcSize - 1) end.endRatio = 1.0f;

    *smallBlockCount = lastEntry + 1;
    *bigBlockPixelCount = pixelCounter - lastEntry;
    *bigBlockCount = srcSize / (pixelCounter - lastEntry);
    return 0;
}

}  // namespace guide_pipeline
}  // namespace velmora
