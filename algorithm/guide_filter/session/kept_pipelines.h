#pragma once

// A session's pipelines of one kind of frame (from memory, or the host's
// textures): the last one of each window kind, so that a stream that changes
// models keeps both; made anew when the request's key differs. Internal to
// the library.

#include <memory>

#include "algorithm/guide_filter/geometry/filter_geometry.h"
#include "algorithm/guide_filter/builders/filter_builders.h"
#include "algorithm/guide_filter/options/filter_options.h"
#include "algorithm/guide_filter/pipeline/filter_pipeline.h"
#include "algorithm/guide_filter/pipeline/program_sources.h"
#include "algorithm/guide_filter/pipeline/resource_policy.h"
#include "algorithm/guide_filter/targets/targets.h"

namespace velmora {
namespace session {

class KeptPipelines {
public:
    explicit KeptPipelines(guide_pipeline::ResourcePolicy policy) : policy_(policy) {}

    // The pipeline of the request's key and window kind, the kept one or
    // made (the previous one of that kind dropped); null when its targets are
    // incomplete. A pipeline serves every eps, model and radius of its window
    // kind: they are uniforms of its passes.
    guide_pipeline::FilterPipeline* pipelineFor(const guide_pipeline::FilterGeometry& request,
                                                const guide_pipeline::FilterRun& run,
                                                const guide_pipeline::TargetFormats& formats,
                                                guide_pipeline::FilterBuilders& builders,
                                                guide_pipeline::ProgramSource& programs);
    // Forgets every name without deleting it (its context is gone).
    void abandon();
    // Deletes the pipelines (in their context).
    void clear();

private:
    // A pipeline a window kind: the nine-tap cross, a box, the grid.
    guide_pipeline::ResourcePolicy policy_;
    std::unique_ptr<guide_pipeline::FilterPipeline> byWindow_[guide_pipeline::kWindowKinds];
};

}  // namespace session
}  // namespace velmora
