#pragma once

// guideFilterGpu's run: one pipeline of the per-call policy, its programs
// built for their steps, every object deleted after its last use. Internal
// to the library.

#include "algorithm/guide_filter/capabilities/context_capabilities.h"
#include "algorithm/guide_filter/downscale/downscale_program.h"
#include "algorithm/guide_filter/formats/image_views.h"
#include "algorithm/guide_filter/geometry/filter_geometry.h"
#include "algorithm/guide_filter/builders/filter_builders.h"
#include "algorithm/guide_filter/options/filter_options.h"
#include "algorithm/velmora_status.h"

namespace velmora {
namespace guide_pipeline {

// One run of `images` with guideFilterGpu's policy: every object made when
// needed and deleted after its last use, programs from `builders`.
struct PerCallOutcome {
    int status = kPipelineFailed;  // 0 or kPipelineFailed
    bool downscaleProgramFailed = false;
    DownscaleBody downscaleBody = DownscaleBody::kDivide;  // of the failed program
};
// `capabilities`: of the current context (read before the request was checked).
PerCallOutcome runPerCall(FilterBuilders& builders, ContextCapabilities capabilities,
                          const FilterGeometry& geometry, const FilterImages& images,
                          const FilterRun& run);

}  // namespace guide_pipeline
}  // namespace velmora
