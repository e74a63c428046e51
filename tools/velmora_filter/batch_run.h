#pragma once

#include <vector>

#include "tools/velmora_filter/batch_list.h"
#include "tools/velmora_filter/photo_filter.h"

namespace velmora_tools {

// Filters every item of a batch and reports it (BatchReport); returns the
// exit code: 0, or 1 when any photo failed. One process (jobs 1) or `jobs`
// processes take the photos one at a time, each through one session of its
// own, reading the next photo and writing the last one while the GPU filters
// the current one. Outputs are written whole or not at all.
int runBatch(const std::vector<BatchItem>& items, const FilterSettings& settings, int jobs, bool quiet);

}  // namespace velmora_tools
