#include "algorithm/guide_filter/session/kept_pipelines.h"

#include <utility>

#include "algorithm/guide_filter/pipeline/pipeline_key.h"

namespace velmora {
namespace session {

using namespace guide_pipeline;

FilterPipeline* KeptPipelines::pipelineFor(const FilterGeometry& request, const FilterRun& run,
                                           const TargetFormats& formats, FilterBuilders& builders,
                                           ProgramSource& programs) {
    const Window window = windowFor(request, run);
    const FilterGeometry g = windowed(request, window != Window::kCross);
    std::unique_ptr<FilterPipeline>& kept = byWindow_[static_cast<int>(window)];
    // Its downscale is planned from its own geometry: whether the exact area
    // downscale may take over, and the forms of the input and the result, must
    // match the request's too.
    if (kept != nullptr && pipelineKeyOf(kept->geometry()) == pipelineKeyOf(g)) return kept.get();
    kept.reset();
    auto pipeline = std::make_unique<FilterPipeline>(policy_, g, formats, builders, programs,
                                                     window);
    if (pipeline->prepare() != 0) return nullptr;
    kept = std::move(pipeline);
    return kept.get();
}

void KeptPipelines::abandon() {
    for (std::unique_ptr<FilterPipeline>& pipeline : byWindow_)
        if (pipeline != nullptr) pipeline->abandon();
}

void KeptPipelines::clear() {
    for (std::unique_ptr<FilterPipeline>& pipeline : byWindow_) pipeline.reset();
}

}  // namespace session
}  // namespace velmora
