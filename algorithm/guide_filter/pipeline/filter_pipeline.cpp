#include "algorithm/guide_filter/pipeline/filter_pipeline.h"

#include <algorithm>

#include <chrono>
#include <string>
#include <vector>

#include "algorithm/guide_filter/combine/compute_combine.h"
#include "algorithm/guide_filter/shaders/gpu_guide_filter_shaders.h"
#include "common/last_error.h"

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

// One wait on the output's fence; a frame that takes longer than this means a
// GPU that no longer works (the output is then reported as failed).
constexpr GLuint64 kOutputWaitNanoseconds = 1000000000ull;
constexpr int kOutputWaits = 30;

// Blocks until the GPU has executed every command issued so far: 0, or
// kPipelineFailed (recorded) when a GL error is pending or the wait fails.
// A fence rather than glFinish: on llvmpipe its wait was no longer (8-9 ms
// of a 1080p texture frame, 13 with glFinish), and it tells a wait that
// failed from one that ended.
int waitForCommands() {
    const GLenum error = glGetError();
    if (error != GL_NO_ERROR) {
        VELMORA_FAIL("guide filter texture frame fail gl error 0x%x", error);
        return kPipelineFailed;
    }
    GLsync fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    if (fence == nullptr) {
        const GLenum fenceError = glGetError();
        VELMORA_FAIL("guide filter texture frame fence fail gl error 0x%x", fenceError);
        return kPipelineFailed;
    }
    GLenum result = GL_TIMEOUT_EXPIRED;
    for (int i = 0; i < kOutputWaits && result == GL_TIMEOUT_EXPIRED; ++i)
        result = glClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, kOutputWaitNanoseconds);
    glDeleteSync(fence);
    if (result == GL_ALREADY_SIGNALED || result == GL_CONDITION_SATISFIED) return 0;
    const GLenum waitError = glGetError();
    VELMORA_FAIL("guide filter texture frame wait fail (0x%x) gl error 0x%x", result, waitError);
    return kPipelineFailed;
}

}  // namespace

bool freesEarly(ResourcePolicy policy) { return policy == ResourcePolicy::kPerCall; }

ImageTransfer transferOf(ResourcePolicy policy) {
    switch (policy) {
        case ResourcePolicy::kPerCall: return ImageTransfer::kDirectRgb;
        case ResourcePolicy::kKept: return ImageTransfer::kStagedRgba;
        case ResourcePolicy::kHostTextures: return ImageTransfer::kHostTextures;
    }
    return ImageTransfer::kDirectRgb;
}

ResultReadBack readBackOf(ResourcePolicy policy) {
    switch (policy) {
        case ResourcePolicy::kPerCall: return ResultReadBack::kReadPixels;
        case ResourcePolicy::kKept: return ResultReadBack::kPackBuffer;
        case ResourcePolicy::kHostTextures: return ResultReadBack::kHostOutput;
    }
    return ResultReadBack::kReadPixels;
}

DownscaleWorkGroup workGroupOf(ResourcePolicy policy) {
    return freesEarly(policy) ? kPerCallWorkGroup : kKeptWorkGroup;
}

bool runsGuidePassesFirst(ResourcePolicy policy) { return policy == ResourcePolicy::kKept; }

bool canFilterOn(const TargetFormats& formats, const char* entry) {
    if (hasCoefficientTargets(formats)) return true;
    VELMORA_FAIL("%s: the context renders to no 16-bit float colour buffer (RGBA16F or RGB16F, "
                 "EXT_color_buffer_half_float), which the filter's coefficients need", entry);
    return false;
}

// The fused draws need kept targets: nothing is released between them.
PassTable passTableFor(ResourcePolicy policy, const TargetFormats& formats,
                       bool boxWindow, bool map) {
    if (map) return {kBoxMapPasses, kBoxPassCount};
    if (boxWindow) return {kBoxPasses, kBoxPassCount};
    if (!freesEarly(policy)) return {fusedPassesFor(formats), kFusedPassCount};
    return {quadPassesFor(formats), kQuadPassCount};
}

AreaTableFunction areaTablesOf(FilterBuilders& builders) {
    return [&builders](int srcSize, int dstSize, int maxSmallBlockCount,
                       std::vector<SGuideFilterParamsInfo>& paramsInfo, int* smallBlockCount,
                       int* bigBlockPixelCount, int* bigBlockCount) {
        return builders.areaTable(srcSize, dstSize, maxSmallBlockCount, paramsInfo,
                                  smallBlockCount, bigBlockPixelCount, bigBlockCount);
    };
}

// --- PerStepPrograms ---------------------------------------------------------

GLuint PerStepPrograms::quadProgram(const QuadPass& pass) {
    quad_.reset(builders_.quadProgram(QUAD_VERTEX_SHADER, pass.fragmentShader));
    return quad_.get();
}

void PerStepPrograms::doneWithQuadProgram(GLuint) { quad_.reset(); }

DownscaleStage* PerStepPrograms::downscaleStage(const FilterGeometry& geometry,
                                                DownscaleWorkGroup workGroup) {
    if (planRequestDownscale(geometry, workGroup, areaTablesOf(builders_), maxUniformBlockSize_,
                             &stage_.plan) != 0) {
        releaseTablesAndText(stage_.plan);
        return nullptr;
    }
    stage_.program.reset(builders_.computeProgram(stage_.plan.source.c_str()));
    if (!stage_.program) {
        downscaleProgramFailed_ = true;
        releaseTablesAndText(stage_.plan);
        return nullptr;
    }
    return &stage_;
}

GLuint PerStepPrograms::computeProgram(const char* source) {
    compute_.reset(builders_.computeProgram(source));
    return compute_.get();
}

void PerStepPrograms::doneWithComputeProgram(GLuint) { compute_.reset(); }

// The uniform buffer holds its own copy of the tables; only the buffer stays.
void PerStepPrograms::doneWithDownscale(DownscaleStage& stage) {
    stage.program.reset();
    releaseTablesAndText(stage.plan);
}

// --- FilterPipeline ----------------------------------------------------------

FilterPipeline::FilterPipeline(ResourcePolicy policy, const FilterGeometry& geometry,
                               const TargetFormats& formats, FilterBuilders& builders,
                               ProgramSource& programs, bool boxWindow)
    : policy_(policy),
      geometry_(geometry),
      formats_(formats),
      builders_(builders),
      programs_(programs),
      box_(boxWindow ? std::make_unique<BoxModelStage>() : nullptr) {
    geometry_.floatShrunkInput = boxWindow && geometry.computeDownscale;
    const PassTable table = passTableFor(policy, formats, boxWindow, geometry.outputChannels == 1);
    passCount_ = table.count;
    bool guideOnlyPass = false;
    for (int i = 0; i < passCount_; ++i) {
        steps_[i].pass = &table.passes[i];
        guideOnlyPass = guideOnlyPass || readsOnlyGuide(table.passes[i]);
    }
    copyStep_.pass = &kCopyPass;
    guidePassesFirst_ = runsGuidePassesFirst(policy) && guideOnlyPass;
}

void FilterPipeline::abandon() {
    if (box_ != nullptr) box_->abandon();
    packReadBack_.abandon();
    for (GlTexture& texture : textures_) texture.release();
    for (GlTexture& texture : inputPlanes_) texture.release();
    framebuffer_.release();
    for (PassStep& step : steps_) step.framebuffer.release();
    copyStep_.framebuffer.release();
    vertexArray_.release();
    vertexBuffer_.release();
    indexBuffer_.release();
}

int FilterPipeline::prepare() {
    setUpQuad();
    if (box_ != nullptr && box_->prepare(geometry_.smallWidth, geometry_.smallHeight,
                                         geometry_.outputChannels) != 0)
        return kPipelineFailed;
    return freesEarly(policy_) ? 0 : prepareKeptTargets();
}

// A host-texture pipeline has no textures of its own for the images.
bool FilterPipeline::ownsSlot(int slot) const {
    return transferOf(policy_) != ImageTransfer::kHostTextures || !isImageSlot(slot);
}

// The images, the shrunk input and what the table's passes draw into: a box
// window's passes keep their own targets, a session's no means.
bool FilterPipeline::usesSlot(int slot) const {
    if (isImageSlot(slot) || slot == kInputScaleTexture) return true;
    for (int i = 0; i < passCount_; ++i) {
        const QuadPass& pass = *steps_[i].pass;
        for (int t = 0; t < pass.targetCount; ++t)
            if (pass.targets[t] == slot) return true;
    }
    return false;
}

GLuint FilterPipeline::textureOf(int slot) const {
    return ownsSlot(slot) ? textures_[slot].get() : hostTextures_[slot];
}

void FilterPipeline::setUpQuad() {
    vertexArray_ = genVertexArray();
    vertexBuffer_ = genBuffer();
    indexBuffer_ = genBuffer();
    setUpQuadGeometry(vertexArray_.get(), vertexBuffer_.get(), indexBuffer_.get());
}

// Every texture at its final storage: the images RGBA8 (the input and the
// result as packed RGB8 rows where the geometry says so), the downscale target
// immutable RGBA8 (compute) or RGB8 (copy), the pass targets as the passes
// make them; then the framebuffer of every pass.
int FilterPipeline::prepareKeptTargets() {
    const FilterGeometry& g = geometry_;
    for (int slot = 0; slot < kTextureSlotCount; ++slot) {
        if (!ownsSlot(slot) || !usesSlot(slot)) continue;
        textures_[slot] = genTexture();
        int width = 0;
        int height = 0;
        const TargetKind kind = targetKindOf(static_cast<TextureSlot>(slot));
        targetSizeOf(kind, g, &width, &height);
        TargetFormat format = targetFormatOf(kind, formats_);
        Storage storage = Storage::kMutable;
        if (isImageSlot(slot)) {
            const FormTexture& t = imageTextureOf(static_cast<TextureSlot>(slot));
            // 32-bit floats are fetched, never filtered (no OES_texture_float_linear).
            const GLint filter = t.texel.type == GL_FLOAT ? GL_NEAREST : kRgba8Target.filter;
            format = {t.texel.internalFormat, t.texel.format, t.texel.type, filter};
            width = t.texelsPerRow(width);
            // The compute combine stores into the result.
            if (slot == kResultTexture) storage = Storage::kImmutable;
        } else if (slot == kInputScaleTexture && g.computeDownscale) {
            format = g.floatShrunkInput ? kRgba32fImageTarget : kRgba8Target;
            storage = Storage::kImmutable;
        }
        defineTargetTexture(textures_[slot].get(), storage, format.internalFormat, width, height,
                            format.format, format.type);
        applyTargetFilter(textures_[slot].get(), format);
    }
    if (ownsSlot(kInputTexture)) prepareInputPlanes();
    glBindTexture(GL_TEXTURE_2D, 0);
    // A texture without storage (out of memory) would fail every later frame.
    if (glGetError() != GL_NO_ERROR || prepareKeptFramebuffers() != 0) {
        VELMORA_FAIL("guide filter session targets of %dx%d -> %dx%d are incomplete", g.srcWidth,
                     g.srcHeight, g.smallWidth, g.smallHeight);
        return kPipelineFailed;
    }
    return 0;
}

// The texture of the geometry's forms that holds an image slot: the input's
// first, the result's, the guide's as texels a pixel.
const FormTexture& FilterPipeline::imageTextureOf(TextureSlot slot) const {
    if (slot == kInputTexture) return geometry_.inputForm->textures[0];
    if (slot == kResultTexture) return geometry_.resultForm->texture;
    return geometry_.guideForm->textures[0];
}

// Textures 1 and 2 of an input form of planes, at their planes' sizes.
void FilterPipeline::prepareInputPlanes() {
    const InputForm& form = *geometry_.inputForm;
    for (int i = 1; i < form.textureCount; ++i) {
        const FormTexture& t = form.textures[i];
        inputPlanes_[i - 1] = genTexture();
        const int width = planeSize(t.sizeShift, geometry_.srcWidth);
        const int height = planeSize(t.sizeShift, geometry_.srcHeight);
        defineTargetTexture(inputPlanes_[i - 1].get(), Storage::kMutable, t.texel.internalFormat,
                            t.texelsPerRow(width), height, t.texel.format, t.texel.type);
        applyTargetFilter(inputPlanes_[i - 1].get(), kRgba8Target);
    }
}

// One framebuffer per pass with its targets as draw buffers (the copy's only
// on the copy path); each must be complete. A host's output is attached for
// its run only (attachHostTargets).
int FilterPipeline::prepareKeptFramebuffers() {
    static const GLenum kDrawBuffers[kMaxPassTargets] = {
        GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1, GL_COLOR_ATTACHMENT2};
    for (int i = 0; i <= passCount_; ++i) {
        const bool copy = i == passCount_;
        if (copy && geometry_.computeDownscale) break;
        PassStep& step = copy ? copyStep_ : steps_[i];
        const QuadPass& pass = *step.pass;
        step.framebuffer = genFramebuffer();
        glBindFramebuffer(GL_FRAMEBUFFER, step.framebuffer.get());
        bool lent = false;
        for (int t = 0; t < pass.targetCount; ++t) {
            lent = lent || !ownsSlot(pass.targets[t]);
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + t, GL_TEXTURE_2D,
                                   textures_[pass.targets[t]].get(), 0);
        }
        glDrawBuffers(pass.targetCount, kDrawBuffers);
        if (!lent && glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
            return kPipelineFailed;
    }
    return 0;
}

int FilterPipeline::run(const FilterImages& images, const FilterRun& run,
                        const std::function<bool()>& resultValid) {
    computeCombine_ = !freesEarly(policy_);
    if (runStages(images, run) != 0) return kPipelineFailed;
    return readBack(images.output, resultValid);
}

// Writes a debug record of the time spent issuing the frame and waiting for it.
int FilterPipeline::runOnTextures(const HostTextures& textures, const FilterRun& run) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    lendHostTextures(textures);
    // The quad combine draws into host textures that imageStore cannot write.
    computeCombine_ = isImmutableRgba8(textures.output);
    int status = runStages(FilterImages{}, run);
    const Clock::time_point issued = Clock::now();
    if (status == 0) status = waitForCommands();
    const Clock::time_point done = Clock::now();
    returnHostTextures();
    if (status != 0) return kPipelineFailed;
    const auto ms = [](Clock::duration d) {
        return std::chrono::duration<double, std::milli>(d).count();
    };
    VELMORA_LOGD("guide filter texture frame time: issue %.3f, wait %.3f", ms(issued - start),
                 ms(done - issued));
    return 0;
}

void FilterPipeline::lendHostTextures(const HostTextures& textures) {
    hostTextures_[kInputTexture] = textures.input;
    hostTextures_[kGuideTexture] = textures.guide;
    hostTextures_[kResultTexture] = textures.output;
    samplers_[kInputTexture] = textures.sampler;
    samplers_[kGuideTexture] = textures.sampler;
}

// Out of every binding of the pipeline's context, so that a texture the host
// deletes is not kept alive by them, and no sampler object is left on a unit.
void FilterPipeline::returnHostTextures() {
    for (int i = 0; i < passCount_; ++i) attachHostTargets(steps_[i], false);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    for (int unit = kMaxPassInputs - 1; unit >= 0; --unit) {
        glActiveTexture(GL_TEXTURE0 + unit);
        glBindTexture(GL_TEXTURE_2D, 0);
        glBindSampler(unit, 0);
    }
    for (int slot = 0; slot < kTextureSlotCount; ++slot) hostTextures_[slot] = samplers_[slot] = 0;
}

int FilterPipeline::runStages(const FilterImages& images, const FilterRun& run) {
    run_ = run;
    // An early-freeing pipeline's quad was bound when it was made, this call.
    if (!freesEarly(policy_)) glBindVertexArray(vertexArray_.get());
    int status = 0;
    if (guidePassesFirst_) {
        upload(kGuideTexture, images.guide);
        status = runPasses(PassSet::kGuideOnly);
        glFlush();
        upload(kInputTexture, images.input);
    } else {
        upload(kInputTexture, images.input);
        upload(kGuideTexture, images.guide);
    }
    if (status == 0) status = downscale();
    if (status == 0 && box_ != nullptr) status = runBoxWindow(run);
    if (status == 0)
        status = runPasses(guidePassesFirst_ ? PassSet::kNotGuideOnly : PassSet::kAll);
    return status;
}

// A map's default window is the 3x3 box (it has no nine-tap cross).
int FilterPipeline::runBoxWindow(const FilterRun& run) {
    const FilterGeometry& g = geometry_;
    FilterRun boxRun = run;
    boxRun.boxRadius = std::max(run.boxRadius, kDirectBoxRadius);
    return box_->run(programs_, textureOf(kInputScaleTexture), textureOf(kGuideTexture),
                     samplers_[kGuideTexture], boxRun,
                     boxTargetOf(run.model, g.inputChannels, g.outputChannels, g.inputColorSpace));
}

void FilterPipeline::upload(TextureSlot slot, const ImageView& image) {
    if (!ownsSlot(slot)) return;
    if (transferOf(policy_) == ImageTransfer::kStagedRgba) {
        const InputForm& form = slot == kInputTexture ? *geometry_.inputForm : *geometry_.guideForm;
        upload_.replace(textures_[slot].get(), image, form.textures[0], form.stageRow);
        for (int i = 1; slot == kInputTexture && i < form.textureCount; ++i)
            upload_.replace(inputPlanes_[i - 1].get(), image, form.textures[i]);
        return;
    }
    textures_[slot] = genTexture();
    upload_.define(textures_[slot].get(), image);
}

int FilterPipeline::downscale() {
    const FilterGeometry& g = geometry_;
    if (!g.computeDownscale) return runPass(copyStep_);
    GlTexture& target = textures_[kInputScaleTexture];
    if (freesEarly(policy_) && g.floatShrunkInput) {
        // Only stored as an image: no framebuffer (a float one may not be renderable).
        target = genTexture();
        defineTargetTexture(target.get(), Storage::kImmutable, GL_RGBA32F, g.smallWidth,
                            g.smallHeight, GL_RGBA, GL_FLOAT);
        applyTargetFilter(target.get(), kRgba32fImageTarget);
    } else if (freesEarly(policy_)) {
        builders_.createComputeTarget(framebuffer_.address(), target.out(), GL_RGBA8,
                                      g.smallWidth, g.smallHeight, GL_RGBA, GL_UNSIGNED_BYTE);
        if (!framebuffer_ || !target) return kPipelineFailed;
    }
    DownscaleStage* stage = programs_.downscaleStage(g, workGroupOf(policy_));
    if (stage == nullptr) {
        setLastError("the downscale of %dx%d -> %dx%d could not be made (its weight table or "
                     "its program)", g.srcWidth, g.srcHeight, g.smallWidth, g.smallHeight);
        return kPipelineFailed;
    }
    glUseProgram(stage->program.get());
    bindDownscaleParams(*stage);
    const GLuint planes[] = {inputPlanes_[0].get(), inputPlanes_[1].get()};
    dispatchDownscale(*stage, textureOf(kInputTexture), target.get(), g, hostSamplers(), planes);
    programs_.doneWithDownscale(*stage);
    return 0;
}

int FilterPipeline::runPasses(PassSet set) {
    for (int i = 0; i < passCount_; ++i) {
        const QuadPass& pass = *steps_[i].pass;
        if (set != PassSet::kAll && readsOnlyGuide(pass) != (set == PassSet::kGuideOnly)) continue;
        const int status = runPass(steps_[i]);
        if (status != 0) return status;
    }
    return 0;
}

int FilterPipeline::runPass(const PassStep& step) {
    const QuadPass& pass = *step.pass;
    if (computeCombine_ && pass.targets[0] == kResultTexture) return runComputeCombine(step);
    if (freesEarly(policy_) ? !acquireTarget(pass) : !attachHostTargets(step, true)) {
        setLastError("the target of the %s pass could not be made", pass.name);
        return kPipelineFailed;
    }
    const GLuint program = programs_.quadProgram(pass);
    if (program == 0) {
        setLastError("the program of the %s pass did not build", pass.name);
        return kPipelineFailed;
    }
    GLuint names[kTextureSlotCount];
    for (int slot = 0; slot < kTextureSlotCount; ++slot) names[slot] = textureOf(slot);
    drawnFramebuffer_ = framebufferOf(step);
    if (box_ != nullptr) {
        box_->bindCoefficients(program);  // its one pass, the combine
        // A map drawn into the pipeline's own RGBA8 result holds its values' bits.
        glUniform1i(glGetUniformLocation(program, "asBits"), ownsSlot(kResultTexture));
    }
    drawQuadPass(pass, program, drawnFramebuffer_, names, geometry_, run_.eps, hostSamplers());
    programs_.doneWithQuadProgram(program);
    if (freesEarly(policy_)) releaseInputsOf(pass);
    return 0;
}

// The combine of `step` as a compute dispatch into the result texture, which
// stays attached to the step's framebuffer for the read-back.
int FilterPipeline::runComputeCombine(const PassStep& step) {
    const CombineModel model = box_ == nullptr                 ? CombineModel::kPerChannel
                               : geometry_.outputChannels == 1 ? CombineModel::kMap
                                                               : CombineModel::kBoxWindow;
    const GLuint program = programs_.computeProgram(
        computeCombineText(model, *geometry_.inputForm, *geometry_.resultForm));
    if (program == 0) {
        setLastError("the program of the compute %s pass did not build", step.pass->name);
        return kPipelineFailed;
    }
    glUseProgram(program);
    bindCombineInput(program, 0, "inputTexture", kInputTexture);
    static const char* const kPlaneSamplers[] = {"inputPlane1", "inputPlane2"};
    for (int i = 1; i < geometry_.inputForm->textureCount; ++i)
        bindSampler(program, kFormPlaneUnit + i - 1, kPlaneSamplers[i - 1],
                    inputPlanes_[i - 1].get());
    if (box_ != nullptr) {
        box_->bindCoefficients(program);
    } else {
        bindCombineInput(program, 1, "meanA", kSmallABlurTexture);
        bindCombineInput(program, 2, "meanB", kSmallBBlurTexture);
    }
    dispatchComputeCombine(program, textureOf(kResultTexture), geometry_);
    programs_.doneWithComputeProgram(program);
    drawnFramebuffer_ = framebufferOf(step);
    return 0;
}

void FilterPipeline::bindCombineInput(GLuint program, int unit, const char* sampler,
                                      TextureSlot slot) const {
    const GLuint* samplers = hostSamplers();
    bindSampler(program, unit, sampler, textureOf(slot),
                samplers != nullptr ? &samplers[slot] : nullptr);
}

// Attaches the host's textures among the targets of `pass` (or detaches them)
// on the pass's framebuffer. False when the framebuffer is then incomplete.
bool FilterPipeline::attachHostTargets(const PassStep& step, bool attach) {
    const QuadPass& pass = *step.pass;
    bool lent = false;
    for (int t = 0; t < pass.targetCount; ++t) {
        const TextureSlot slot = pass.targets[t];
        if (ownsSlot(slot)) continue;
        if (!lent) glBindFramebuffer(GL_FRAMEBUFFER, framebufferOf(step));
        lent = true;
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + t, GL_TEXTURE_2D,
                               attach ? textureOf(slot) : 0, 0);
    }
    return !lent || !attach || glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

GLuint FilterPipeline::framebufferOf(const PassStep& step) const {
    return freesEarly(policy_) ? framebuffer_.get() : step.framebuffer.get();
}

// An early-freed target is made on the pipeline's one framebuffer (created by
// the first target); kept ones are attached already. False when a helper
// handed back no names.
bool FilterPipeline::acquireTarget(const QuadPass& pass) {
    GlTexture& target = textures_[pass.targets[0]];
    const TargetKind kind = targetKindOf(pass.targets[0]);
    // A map's result holds its values' four bytes.
    const bool mapResult = pass.targets[0] == kResultTexture && geometry_.outputChannels == 1;
    const TargetFormat format = mapResult ? kRgba8Target : targetFormatOf(kind, formats_);
    int width = 0;
    int height = 0;
    targetSizeOf(kind, geometry_, &width, &height);
    if (!framebuffer_)
        builders_.createTarget(framebuffer_.address(), target.out(), format.internalFormat, width,
                               height, format.format, format.type);
    else
        builders_.attachTarget(framebuffer_.address(), target.out(), format.internalFormat, width,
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

// Sampler objects go on every unit a host-texture pipeline samples from;
// other pipelines leave the units' sampler bindings alone.
const GLuint* FilterPipeline::hostSamplers() const {
    return transferOf(policy_) == ImageTransfer::kHostTextures ? samplers_ : nullptr;
}

int FilterPipeline::readBack(const OutputView& output,
                             const std::function<bool()>& resultValid) {
    if (readBackOf(policy_) == ResultReadBack::kReadPixels)
        return readBackDirect(drawnFramebuffer_, output);
    return packReadBack_.read(drawnFramebuffer_, output, *geometry_.resultForm,
                              resultValid ? resultValid : [] { return true; });
}

bool usesBoxWindow(const FilterGeometry& geometry, const FilterRun& run) {
    return run.boxRadius > 0 || geometry.outputChannels == 1;
}

PerCallOutcome runPerCall(FilterBuilders& builders, ContextCapabilities capabilities,
                          const FilterGeometry& geometry, const FilterImages& images,
                          const FilterRun& run) {
    PerCallOutcome outcome;
    try {
        probeRenderTargets(&capabilities);
        const TargetFormats formats = targetFormatsOf(capabilities);
        // A box window keeps its coefficients in images of its own.
        const bool boxWindow = usesBoxWindow(geometry, run);
        if (!boxWindow && !canFilterOn(formats, "test velmora guide filter")) return outcome;
        // Declared first, so that the downscale's params buffer goes last.
        PerStepPrograms programs(builders, capabilities.maxUniformBlockSize);
        {
            FilterPipeline pipeline(ResourcePolicy::kPerCall, geometry, formats, builders,
                                    programs, boxWindow);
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
