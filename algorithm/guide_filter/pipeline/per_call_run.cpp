#include "algorithm/guide_filter/pipeline/per_call_run.h"

#include "algorithm/guide_filter/pipeline/filter_pipeline.h"
#include "algorithm/guide_filter/pipeline/program_sources.h"

namespace velmora {
namespace guide_pipeline {

PerCallOutcome runPerCall(FilterBuilders& builders, ContextCapabilities capabilities,
                          const FilterGeometry& geometry, const FilterImages& images,
                          const FilterRun& run) {
    PerCallOutcome outcome;
    try {
        probeRenderTargets(&capabilities);
        const TargetFormats formats = targetFormatsOf(capabilities);
        // A box window and the grid keep their coefficients in images of their own.
        const Window window = windowFor(geometry, run);
        if (window == Window::kCross && !canFilterOn(formats, "test velmora guide filter"))
            return outcome;
        // Declared first, so that the downscale's params buffer goes last.
        PerStepPrograms programs(builders, capabilities.maxUniformBlockSize);
        {
            FilterPipeline pipeline(ResourcePolicy::kPerCall, geometry, formats, builders,
                                    programs, window);
            outcome.status = pipeline.prepare();
            if (outcome.status == 0) outcome.status = pipeline.run(images, run);
        }
        outcome.downscaleProgramFailed = programs.downscaleProgramFailed();
        outcome.downscaleBody = programs.downscaleBody();
        if (outcome.status != 0) outcome.status = kPipelineFailed;
    } catch (...) {
        // Weight tables, shader text or the read-back buffer could not be allocated.
        outcome.status = kPipelineFailed;
    }
    return outcome;
}

}  // namespace guide_pipeline
}  // namespace velmora
