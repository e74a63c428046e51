#pragma once

// One run of the guided filter over one size pair: upload, downscale, the
// passes, read-back. The same stages serve guideFilterGpu, which frees every
// object as soon as no later pass reads it, and the session, which keeps them
// for the next frame; a ResourcePolicy names which. Internal to the library.

#include <functional>
#include <memory>

#include <GLES3/gl31.h>

#include "algorithm/guide_filter/model/coefficient_stage.h"
#include "algorithm/guide_filter/formats/image_views.h"
#include "algorithm/guide_filter/geometry/filter_geometry.h"
#include "algorithm/guide_filter/passes/quad_passes.h"
#include "algorithm/guide_filter/builders/filter_builders.h"
#include "algorithm/guide_filter/options/filter_options.h"
#include "algorithm/guide_filter/pipeline/program_sources.h"
#include "algorithm/guide_filter/pipeline/resource_policy.h"
#include "algorithm/guide_filter/pipeline/texture_slots.h"
#include "algorithm/guide_filter/targets/targets.h"
#include "algorithm/guide_filter/transfer/image_transfer.h"
#include "common/gl_object.h"

namespace velmora {
namespace guide_pipeline {

class FilterPipeline {
public:
    // `window`: how the runs make their coefficients (the nine-tap cross's
    // passes, or a CoefficientStage: box window or bilateral grid).
    FilterPipeline(ResourcePolicy policy, const FilterGeometry& geometry,
                   const TargetFormats& formats, FilterBuilders& builders,
                   ProgramSource& programs, Window window = Window::kCross);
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

    // Its objects (filter_pipeline.cpp): made up front, kept, or made as
    // their pass comes and released after it.
    void setUpQuad();
    bool usesSlot(int slot) const;
    int prepareKeptTargets();
    const FormTexture& imageTextureOf(TextureSlot slot) const;
    void prepareInputPlanes();
    int prepareKeptFramebuffers();
    GLuint framebufferOf(const PassStep& step) const;
    bool attachHostTargets(const PassStep& step, bool attach);
    bool acquireTarget(const QuadPass& pass);
    void returnHostTextures();
    // Where an external input is sampled, or null for a GL_TEXTURE_2D one.
    const ExternalSampling* externalSampling() const;
    // The stage sequence (filter_stages.cpp): uploads, downscale, the passes
    // at the guide's size, the combine, the read-back.
    int runStages(const FilterImages& images, const FilterRun& run);
    int runBoxWindow(const FilterRun& run);
    void upload(TextureSlot slot, const ImageView& image);
    int downscale();
    int runPasses(PassSet set);
    int runPass(const PassStep& step);
    int runComputeCombine(const PassStep& step);
    void bindCombineInput(GLuint program, int unit, const char* sampler, TextureSlot slot) const;
    int readBack(const OutputView& output, const std::function<bool()>& resultValid);

    const ResourcePolicy policy_;
    FilterGeometry geometry_;
    TargetFormats formats_;
    FilterBuilders& builders_;
    ProgramSource& programs_;
    FilterRun run_;  // of the request being run
    std::unique_ptr<CoefficientStage> model_;  // the stage of a box window or the grid
    ImageUpload upload_;
    int passCount_;  // of passTableFor
    bool guidePassesFirst_;  // the policy's, where the table has such passes
    PackBufferReadBack packReadBack_;
    // Declared in the reverse order of deletion: framebuffer, textures,
    // vertex array, vertex buffer, index buffer.
    GlBuffer indexBuffer_;
    GlBuffer vertexBuffer_;
    GlVertexArray vertexArray_;
    TextureSlots slots_;
    GlFramebuffer framebuffer_;
    PassStep steps_[kQuadPassCount];  // the first passCount_, in table order
    PassStep copyStep_;               // the bilinear copy in place of the downscale
    GLuint drawnFramebuffer_ = 0;  // of the last pass drawn, read back from
    // Of the run: whether the combine is the compute one.
    bool computeCombine_ = false;
};

}  // namespace guide_pipeline
}  // namespace velmora
