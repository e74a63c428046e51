#pragma once

// Area-downscale weight tables: for one axis, the small blocks of one big
// block with their first and last source pixel and the weights of those two.
// Pure CPU work; internal to the library.

#include <vector>

#include "algorithm/guide_filter/downscale/params_info.h"
#include "algorithm/velmora_status.h"

namespace velmora {
namespace guide_pipeline {

// Appends the table of srcSize -> dstSize to `paramsInfo` (empty on entry).
// 0 with the three outputs written, or GUIDE_FILTER_GPU_TABLE_TOO_LONG when
// the table needs more than maxSmallBlockCount entries (values below 1 count
// as 1): the outputs are then untouched and *refusedCount (when not null) is
// the count the caller reports. Writes no record.
int calcAreaParams(int srcSize, int dstSize, int maxSmallBlockCount,
                   std::vector<SGuideFilterParamsInfo>& paramsInfo, int* smallBlockCount,
                   int* bigBlockPixelCount, int* bigBlockCount, int* refusedCount);

}  // namespace guide_pipeline
}  // namespace velmora
