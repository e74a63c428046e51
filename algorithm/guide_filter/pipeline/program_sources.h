#pragma once

// Where a pipeline's programs come from and go back to: built for their step
// and deleted after it (guideFilterGpu), or kept (a session's, with the
// downscales of its last size pairs). Internal to the library.

#include <GLES3/gl31.h>

#include "algorithm/guide_filter/box/box_model_stage.h"
#include "algorithm/guide_filter/downscale/downscale_program.h"
#include "algorithm/guide_filter/geometry/filter_geometry.h"
#include "algorithm/guide_filter/passes/quad_passes.h"
#include "algorithm/guide_filter/pipeline/filter_builders.h"
#include "common/gl_object.h"

namespace velmora {
namespace guide_pipeline {

// Where a pipeline's programs come from and go back to.
class ProgramSource : public ComputeProgramSource {
public:
    // 0 when the program could not be had (recorded by the source).
    virtual GLuint quadProgram(const QuadPass& pass) = 0;
    virtual void doneWithQuadProgram(GLuint program) = 0;
    // Null when the tables or the program could not be had.
    virtual DownscaleStage* downscaleStage(const FilterGeometry& geometry,
                                           DownscaleWorkGroup workGroup) = 0;
    virtual void doneWithDownscale(DownscaleStage& stage) = 0;

protected:
    ~ProgramSource() = default;
};

// Builds every program for its step with the filter's builders and deletes it
// after the step; keeps the downscale's params buffer until it goes itself.
class PerStepPrograms final : public ProgramSource {
public:
    // `maxUniformBlockSize`: of the context's capabilities.
    PerStepPrograms(FilterBuilders& builders, GLint64 maxUniformBlockSize)
        : builders_(builders), maxUniformBlockSize_(maxUniformBlockSize) {}
    GLuint quadProgram(const QuadPass& pass) override;
    void doneWithQuadProgram(GLuint program) override;
    DownscaleStage* downscaleStage(const FilterGeometry& geometry,
                                   DownscaleWorkGroup workGroup) override;
    void doneWithDownscale(DownscaleStage& stage) override;
    GLuint computeProgram(const char* source) override;
    void doneWithComputeProgram(GLuint program) override;

    // True when the compute program of `body` did not build.
    bool downscaleProgramFailed() const { return downscaleProgramFailed_; }
    DownscaleBody downscaleBody() const { return stage_.plan.body; }

private:
    FilterBuilders& builders_;
    GLint64 maxUniformBlockSize_;
    DownscaleStage stage_;
    GlProgram quad_;
    GlProgram compute_;
    bool downscaleProgramFailed_ = false;
};

// The area tables of `builders`, as the downscale plans ask for them.
AreaTableFunction areaTablesOf(FilterBuilders& builders);
// The CPU side of a plan, released as soon as the GPU holds what it needs.
void releaseTablesAndText(DownscalePlan& plan);

}  // namespace guide_pipeline
}  // namespace velmora
