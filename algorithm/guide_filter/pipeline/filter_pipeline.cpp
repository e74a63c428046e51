#include "algorithm/guide_filter/pipeline/filter_pipeline.h"

#include <string>
#include <vector>

#include "algorithm/guide_filter/shaders/gpu_guide_filter_shaders.h"
#include "common/velmora_log_internal.h"

namespace velmora {
namespace guide_pipeline {
namespace {

constexpr DownscaleWorkGroup kPerCallWorkGroup = {4, 4};
// llvmpipe runs each compute work group as one task and its invocations row by
// row in SIMD lanes: 4x4 groups of the 1080p downscale cost about 5 ms, wide
// 32x4 ones about 3. 128 invocations is what every OpenGL ES 3.1 context takes.
constexpr DownscaleWorkGroup kKeptWorkGroup = {32, 4};

// The CPU side of a plan, released as soon as the GPU holds what it needs.
void releaseTablesAndText(DownscalePlan& plan) {
    std::vector<SGuideFilterParamsInfo>().swap(plan.widthTable);
    std::vector<SGuideFilterParamsInfo>().swap(plan.heightTable);
    std::string().swap(plan.source);
}

bool isImageSlot(int slot) {
    return slot == kInputTexture || slot == kGuideTexture || slot == kResultTexture;
}

}  // namespace

ResourcePolicy perCallPolicy() {
    return {true, ImageTransfer::kDirectRgb, ResultReadBack::kReadPixels, kPerCallWorkGroup,
            false};
}

ResourcePolicy keptPolicy() {
    return {false, ImageTransfer::kStagedRgba, ResultReadBack::kPackBuffer, kKeptWorkGroup, true};
}

// --- PerStepPrograms ---------------------------------------------------------

GLuint PerStepPrograms::quadProgram(const QuadPass& pass) {
    quad_.reset(builders_.creatProgram(QUAD_VERTEX_SHADER, pass.fragmentShader));
    return quad_.get();
}

void PerStepPrograms::doneWithQuadProgram(GLuint) { quad_.reset(); }

DownscaleStage* PerStepPrograms::downscaleStage(const FilterGeometry& geometry,
                                                DownscaleWorkGroup workGroup) {
    if (planRequestDownscale(geometry, workGroup, areaTablesOf(builders_), &stage_.plan) != 0) {
        releaseTablesAndText(stage_.plan);
        return nullptr;
    }
    stage_.program.reset(builders_.createComputeProgram(stage_.plan.source.c_str()));
    if (!stage_.program) {
        downscaleProgramFailed_ = true;
        releaseTablesAndText(stage_.plan);
        return nullptr;
    }
    return &stage_;
}

// The uniform buffer holds its own copy of the tables; only the buffer stays.
void PerStepPrograms::doneWithDownscale(DownscaleStage& stage) {
    stage.program.reset();
    releaseTablesAndText(stage.plan);
}

// --- FilterPipeline ----------------------------------------------------------

FilterPipeline::FilterPipeline(const ResourcePolicy& policy, const FilterGeometry& geometry,
                               const TargetFormats& formats, CGpuGuideFilter& builders,
                               ProgramSource& programs)
    : policy_(policy),
      geometry_(geometry),
      formats_(formats),
      builders_(builders),
      programs_(programs) {}

void FilterPipeline::abandon() {
    packReadBack_.abandon();
    for (GlTexture& texture : textures_) texture.release();
    framebuffer_.release();
    vertexArray_.release();
    vertexBuffer_.release();
    indexBuffer_.release();
}

int FilterPipeline::prepare() {
    setUpQuad();
    return policy_.freeEarly ? 0 : prepareKeptTargets();
}

void FilterPipeline::setUpQuad() {
    vertexArray_ = genVertexArray();
    vertexBuffer_ = genBuffer();
    indexBuffer_ = genBuffer();
    setUpQuadGeometry(vertexArray_.get(), vertexBuffer_.get(), indexBuffer_.get());
}

// Every texture at its final storage: the images RGBA8, the downscale target
// immutable RGBA8 (compute) or RGB8 (copy), the pass targets as the passes
// make them.
int FilterPipeline::prepareKeptTargets() {
    const FilterGeometry& g = geometry_;
    framebuffer_ = genFramebuffer();
    for (int slot = 0; slot < kTextureSlotCount; ++slot) {
        textures_[slot] = genTexture();
        const bool full = slot == kInputTexture || slot == kResultTexture;
        const int width = full ? g.srcWidth : g.smallWidth;
        const int height = full ? g.srcHeight : g.smallHeight;
        TargetFormat format = kRgb8Target;
        Storage storage = Storage::kMutable;
        if (isImageSlot(slot)) {
            format = kRgba8Target;
        } else if (slot == kInputScaleTexture && g.computeDownscale) {
            format = kRgba8Target;
            storage = Storage::kImmutable;
        } else {
            for (const QuadPass& pass : kQuadPasses)
                if (pass.target == slot) format = targetFormatOf(pass.targetKind, formats_);
        }
        defineTargetTexture(textures_[slot].get(), storage, format.internalFormat, width, height,
                            format.format, format.type);
        applyTargetFilter(textures_[slot].get(), format);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    // A texture without storage (out of memory) would fail every later frame.
    if (glGetError() != GL_NO_ERROR || !keptTargetsComplete()) {
        VELMORA_LOGE("guide filter session targets of %dx%d -> %dx%d are incomplete", g.srcWidth,
                     g.srcHeight, g.smallWidth, g.smallHeight);
        return kPipelineFailed;
    }
    return 0;
}

// Every render target completes the framebuffer (the copy target only on the copy path).
bool FilterPipeline::keptTargetsComplete() {
    for (int slot = kInputScaleTexture; slot < kTextureSlotCount; ++slot) {
        if (slot == kInputScaleTexture && geometry_.computeDownscale) continue;
        attachTarget(framebuffer_.get(), textures_[slot].get());
        if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) return false;
    }
    return true;
}

int FilterPipeline::run(const FilterImages& images, float eps,
                        const std::function<bool()>& resultValid) {
    eps_ = eps;
    // An early-freeing pipeline's quad was bound when it was made, this call.
    if (!policy_.freeEarly) glBindVertexArray(vertexArray_.get());
    int status = 0;
    if (policy_.guidePassesFirst) {
        upload(kGuideTexture, images.guide);
        status = runPasses(PassSet::kGuideOnly);
        glFlush();
        upload(kInputTexture, images.input);
    } else {
        upload(kInputTexture, images.input);
        upload(kGuideTexture, images.guide);
    }
    if (status == 0) status = downscale();
    if (status == 0)
        status = runPasses(policy_.guidePassesFirst ? PassSet::kNotGuideOnly : PassSet::kAll);
    if (status != 0) return kPipelineFailed;
    return readBack(images.output, resultValid);
}

void FilterPipeline::upload(TextureSlot slot, const ImageView& image) {
    if (policy_.transfer == ImageTransfer::kStagedRgba) {
        upload_.replace(textures_[slot].get(), image);
        return;
    }
    textures_[slot] = genTexture();
    upload_.define(textures_[slot].get(), image);
}

int FilterPipeline::downscale() {
    const FilterGeometry& g = geometry_;
    if (!g.computeDownscale) return runPass(kCopyPass);
    GlTexture& target = textures_[kInputScaleTexture];
    if (policy_.freeEarly) {
        builders_.createComputeFBO(framebuffer_.address(), target.out(), GL_RGBA8, g.smallWidth,
                                   g.smallHeight, GL_RGBA, GL_UNSIGNED_BYTE);
        if (!framebuffer_ || !target) return kPipelineFailed;
    }
    DownscaleStage* stage = programs_.downscaleStage(g, policy_.workGroup);
    if (stage == nullptr) return kPipelineFailed;
    glUseProgram(stage->program.get());
    bindDownscaleParams(*stage);
    dispatchDownscale(*stage, textures_[kInputTexture].get(), target.get(), g);
    programs_.doneWithDownscale(*stage);
    return 0;
}

int FilterPipeline::runPasses(PassSet set) {
    for (const QuadPass& pass : kQuadPasses) {
        if (set != PassSet::kAll && readsOnlyGuide(pass) != (set == PassSet::kGuideOnly)) continue;
        const int status = runPass(pass);
        if (status != 0) return status;
    }
    return 0;
}

int FilterPipeline::runPass(const QuadPass& pass) {
    if (!acquireTarget(pass)) return kPipelineFailed;
    const GLuint program = programs_.quadProgram(pass);
    if (program == 0) return kPipelineFailed;
    GLuint names[kTextureSlotCount];
    for (int slot = 0; slot < kTextureSlotCount; ++slot) names[slot] = textures_[slot].get();
    drawQuadPass(pass, program, framebuffer_.get(), names, geometry_, eps_);
    programs_.doneWithQuadProgram(program);
    if (policy_.freeEarly) releaseInputsOf(pass);
    return 0;
}

// Kept targets are attached; early-freed ones are made on the pipeline's one
// framebuffer (created by the first target). False when a helper handed back
// no names.
bool FilterPipeline::acquireTarget(const QuadPass& pass) {
    GlTexture& target = textures_[pass.target];
    if (!policy_.freeEarly) {
        attachTarget(framebuffer_.get(), target.get());
        return true;
    }
    const TargetFormat format = targetFormatOf(pass.targetKind, formats_);
    int width = 0;
    int height = 0;
    targetSizeOf(pass.targetKind, geometry_, &width, &height);
    if (!framebuffer_)
        builders_.createFBO(framebuffer_.address(), target.out(), format.internalFormat, width,
                            height, format.format, format.type);
    else
        builders_.attachFBO(framebuffer_.address(), target.out(), format.internalFormat, width,
                            height, format.format, format.type);
    if (!framebuffer_ || !target) return false;
    applyTargetFilter(target.get(), format);
    return true;
}

// The textures no later pass reads, in one glDeleteTextures call.
void FilterPipeline::releaseInputsOf(const QuadPass& pass) {
    if (pass.releasedCount == 0) return;
    GLuint names[3];
    for (int i = 0; i < pass.releasedCount; ++i) names[i] = textures_[pass.released[i]].release();
    glDeleteTextures(pass.releasedCount, names);
}

int FilterPipeline::readBack(const OutputView& output,
                             const std::function<bool()>& resultValid) {
    if (policy_.readBack == ResultReadBack::kReadPixels)
        return readBackDirect(framebuffer_.get(), output);
    return packReadBack_.read(framebuffer_.get(), output,
                              resultValid ? resultValid : [] { return true; });
}

PerCallOutcome runPerCall(CGpuGuideFilter& builders, const FilterGeometry& geometry,
                          const FilterImages& images, float eps) {
    PerCallOutcome outcome;
    try {
        const TargetFormats formats = chooseTargetFormats();
        // Declared first, so that the downscale's params buffer goes last.
        PerStepPrograms programs(builders);
        {
            FilterPipeline pipeline(perCallPolicy(), geometry, formats, builders, programs);
            outcome.status = pipeline.prepare();
            if (outcome.status == 0) outcome.status = pipeline.run(images, eps);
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
