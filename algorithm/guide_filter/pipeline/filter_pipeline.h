#pragma once

// One run of the guided filter over one size pair: upload, downscale, the six
// passes, read-back. The same stages serve guideFilterGpu, which frees every
// object as soon as no later pass reads it, and the session, which keeps them
// for the next frame; a ResourcePolicy names which. Internal to the library.

#include <functional>
#include <memory>

#include <GLES3/gl31.h>

#include "algorithm/guide_filter/box/box_model_stage.h"
#include "algorithm/guide_filter/capabilities/context_capabilities.h"
#include "algorithm/guide_filter/downscale/downscale_program.h"
#include "algorithm/guide_filter/geometry/filter_geometry.h"
#include "algorithm/guide_filter/passes/quad_passes.h"
#include "algorithm/guide_filter/pipeline/filter_builders.h"
#include "algorithm/guide_filter/pipeline/filter_options.h"
#include "algorithm/guide_filter/shaders/combine_shaders.h"
#include "algorithm/guide_filter/targets/targets.h"
#include "algorithm/guide_filter/transfer/image_transfer.h"
#include "common/gl_object.h"

namespace velmora {
namespace guide_pipeline {

enum class ImageTransfer {
    kDirectRgb,   // glTexImage2D per run: GL_RGB of RGB8 rows GL can read, else RGBA8
    // into kept RGBA8 textures: the input's RGB8 rows as their bytes where the
    // geometry packs them, else RGBA rows where the caller's are other
    kStagedRgba,
    kHostTextures,  // none: the host's textures are sampled where they are
};
enum class ResultReadBack {
    kReadPixels,  // straight into the output
    kPackBuffer,  // through a kept pixel pack buffer
    kHostOutput,  // none: drawn into the host's texture, complete when the run returns
};

// How a pipeline makes, keeps and frees its objects; each use has its own.
enum class ResourcePolicy {
    // guideFilterGpu's order of creation and deletion: targets are made as
    // their pass comes and deleted after the last pass that reads them,
    // programs built for their step and deleted after it; GL_RGB transfers,
    // glReadPixels, 4x4 groups.
    kPerCall,
    // A session frame: everything made once and kept; RGB8 input uploaded as
    // its bytes where the compute downscale reads it, other images RGBA8
    // staging; 32x4 groups, the fused draws, a compute combine that stores
    // the output's own bytes and a pack-buffer read-back that copies them;
    // the passes that read only the guide run, flushed, before the input is
    // uploaded, so that the GPU works on them meanwhile.
    kKept,
    // A session frame of the host's textures: kKept with the host's input and
    // guide in place of the uploads and its output in place of the result
    // target (the compute combine where it has immutable RGBA8 storage, else
    // the quad combine). Nothing is uploaded, so no pass gains from going first.
    kHostTextures,
};
bool freesEarly(ResourcePolicy policy);
ImageTransfer transferOf(ResourcePolicy policy);
ResultReadBack readBackOf(ResourcePolicy policy);
DownscaleWorkGroup workGroupOf(ResourcePolicy policy);
// The passes that read only the guide go first (where the table has any).
bool runsGuidePassesFirst(ResourcePolicy policy);

// The host's textures of one run, as names of the pipeline's context (shared
// with the host, or bound to the host's EGL images). The pipeline reads the
// input and the guide through `sampler` (linear, clamped to the edge: the
// filtering of its own image textures), so their parameters stay the host's.
struct HostTextures {
    GLuint input = 0;
    GLuint guide = 0;
    GLuint output = 0;
    GLuint sampler = 0;
};

// True when the context of `formats` can hold the coefficients; otherwise
// records (log and last error) that `entry` cannot filter on it.
bool canFilterOn(const TargetFormats& formats, const char* entry);

// The quad passes that a pipeline of `policy` draws on a context that renders
// to `formats` (the copy pass aside), for the nine-tap cross or a box window.
struct PassTable {
    const QuadPass* passes;
    int count;
};
PassTable passTableFor(ResourcePolicy policy, const TargetFormats& formats,
                       bool boxWindow = false, bool map = false);
// True when a run of `run` over `geometry` takes the box window: a radius, or
// a map (one output channel), which the nine-tap cross cannot fit.
bool usesBoxWindow(const FilterGeometry& geometry, const FilterRun& run);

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

class FilterPipeline {
public:
    // `boxWindow`: the runs use a box window (BoxModelStage) rather than
    // the per-channel nine-tap cross.
    FilterPipeline(ResourcePolicy policy, const FilterGeometry& geometry,
                   const TargetFormats& formats, FilterBuilders& builders,
                   ProgramSource& programs, bool boxWindow = false);
    FilterPipeline(const FilterPipeline&) = delete;
    FilterPipeline& operator=(const FilterPipeline&) = delete;

    // Makes what the policy makes up front: the quad, and for a kept pipeline
    // the framebuffer and every texture. 0, or kPipelineFailed (recorded).
    int prepare();
    // Filters `images` (of this pipeline's sizes) as `run` asks (its window
    // that of the pipeline) into the output: 0, or kPipelineFailed with the
    // output untouched (a kept pipeline's read-back goes in bands: one that
    // fails part way leaves the frame's result in the rows before).
    // `resultValid` (kept pipelines) is asked before the output is written.
    int run(const FilterImages& images, const FilterRun& run,
            const std::function<bool()>& resultValid = {});
    // A host-texture pipeline's run: filters the host's input and guide into
    // its output, which is complete when 0 is returned; kPipelineFailed
    // otherwise. No host texture stays bound in the pipeline's context.
    int runOnTextures(const HostTextures& textures, const FilterRun& run);

    const FilterGeometry& geometry() const { return geometry_; }
    // Forgets every name without deleting it (its context is gone).
    void abandon();

private:
    enum class PassSet { kAll, kGuideOnly, kNotGuideOnly };
    // A pass of this pipeline with the framebuffer it draws into (kept
    // targets: attached once; early-freed: the pipeline's one framebuffer).
    struct PassStep {
        const QuadPass* pass = nullptr;
        GlFramebuffer framebuffer;
    };

    void setUpQuad();
    bool ownsSlot(int slot) const;
    bool usesSlot(int slot) const;
    GLuint textureOf(int slot) const;
    const GLuint* hostSamplers() const;
    int runStages(const FilterImages& images, const FilterRun& run);
    int runBoxWindow(const FilterRun& run);
    void lendHostTextures(const HostTextures& textures);
    void returnHostTextures();
    int prepareKeptTargets();
    const FormTexture& imageTextureOf(TextureSlot slot) const;
    void prepareInputPlanes();
    void upload(TextureSlot slot, const ImageView& image);
    int downscale();
    int prepareKeptFramebuffers();
    int runPasses(PassSet set);
    int runPass(const PassStep& step);
    int runComputeCombine(const PassStep& step);
    void bindCombineInput(GLuint program, int unit, const char* sampler, TextureSlot slot) const;
    GLuint framebufferOf(const PassStep& step) const;
    bool attachHostTargets(const PassStep& step, bool attach);
    bool acquireTarget(const QuadPass& pass);
    void releaseInputsOf(const QuadPass& pass);
    int readBack(const OutputView& output, const std::function<bool()>& resultValid);

    const ResourcePolicy policy_;
    FilterGeometry geometry_;
    TargetFormats formats_;
    FilterBuilders& builders_;
    ProgramSource& programs_;
    FilterRun run_;  // of the request being run
    std::unique_ptr<BoxModelStage> box_;  // the box window's passes, when it has one
    ImageUpload upload_;
    int passCount_;  // of passTableFor
    bool guidePassesFirst_;  // the policy's, where the table has such passes
    PackBufferReadBack packReadBack_;
    // Declared in the reverse order of deletion: framebuffer, textures,
    // vertex array, vertex buffer, index buffer.
    GlBuffer indexBuffer_;
    GlBuffer vertexBuffer_;
    GlVertexArray vertexArray_;
    GlTexture textures_[kTextureSlotCount];
    GlTexture inputPlanes_[kMaxPlanes - 1];  // textures 1, 2 of an input form of planes
    GlFramebuffer framebuffer_;
    PassStep steps_[kQuadPassCount];  // the first passCount_, in table order
    PassStep copyStep_;               // the bilinear copy in place of the downscale
    GLuint drawnFramebuffer_ = 0;  // of the last pass drawn, read back from
    // Of the run: whether the combine is the compute one.
    bool computeCombine_ = false;
    // During runOnTextures: the host's names in the image slots, and the
    // sampler for each slot (0: the texture's own parameters).
    GLuint hostTextures_[kTextureSlotCount] = {};
    GLuint samplers_[kTextureSlotCount] = {};
};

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
