#pragma once

// Where a pipeline's programs come from and go back to: built for their step
// and deleted after it (guideFilterGpu), or kept (a session's, with the
// downscales of its last size pairs). Internal to the library.

#include <cstdint>
#include <memory>
#include <vector>

#include <GLES3/gl31.h>

#include "algorithm/guide_filter/model/coefficient_stage.h"
#include "algorithm/guide_filter/downscale/downscale_program.h"
#include "algorithm/guide_filter/geometry/filter_geometry.h"
#include "algorithm/guide_filter/passes/quad_passes.h"
#include "algorithm/guide_filter/builders/filter_builders.h"
#include "algorithm/guide_filter/pipeline/pipeline_key.h"
#include "algorithm/guide_filter/pipeline/resource_policy.h"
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

// The session's programs: one per distinct quad or compute text, built at
// open (the copy pass and the open's table) or at first use (the box window's)
// and found by the name of the pass, and the compute downscale of the last few
// size pairs.
class KeptPrograms final : public ProgramSource {
public:
    // `maxUniformBlockSize`: of the session's capabilities.
    KeptPrograms(FilterBuilders& builders, GLint64 maxUniformBlockSize)
        : builders_(builders), maxUniformBlockSize_(maxUniformBlockSize) {}

    // Builds the program of every distinct fragment text of the copy pass and `table`.
    bool buildQuadPrograms(const PassTable& table);
    GLuint quadProgram(const QuadPass& pass) override;
    void doneWithQuadProgram(GLuint) override {}
    GLuint computeProgram(const char* source) override;
    void doneWithComputeProgram(GLuint) override {}
    DownscaleStage* downscaleStage(const FilterGeometry& geometry,
                                   DownscaleWorkGroup workGroup) override;
    void doneWithDownscale(DownscaleStage&) override {}
    // Forgets every name without deleting it (its context is gone).
    void abandon();

private:
    // A quad program by its fragment text, a compute program by its text.
    struct KeptProgram {
        const char* source = nullptr;
        GlProgram program;
    };
    struct PassProgram {
        const char* pass;  // QuadPass::name, unique in the copy and one table
        GLuint program;    // one of programs_
    };
    GLuint programOfText(const char* source) const;
    GLuint programOfPass(const QuadPass& pass) const;
    // The program of `source` (a fragment text, or a compute text when
    // `compute`), built when none is kept yet; 0 when it does not build.
    GLuint keptProgramOf(const char* source, bool compute);
    struct CachedDownscale {
        PipelineKey key;  // downscaleKeyOf the geometry it was built for
        uint64_t lastUse = 0;
        std::unique_ptr<DownscaleStage> stage;  // stays where it is while cached
    };
    void evictOldestDownscale();

    FilterBuilders& builders_;
    GLint64 maxUniformBlockSize_;
    std::vector<KeptProgram> programs_;
    std::vector<PassProgram> passPrograms_;
    std::vector<CachedDownscale> downscales_;
    uint64_t useCount_ = 0;
};

// The area tables of `builders`, as the downscale plans ask for them.
AreaTableFunction areaTablesOf(FilterBuilders& builders);
// The CPU side of a plan, released as soon as the GPU holds what it needs.
void releaseTablesAndText(DownscalePlan& plan);

}  // namespace guide_pipeline
}  // namespace velmora
