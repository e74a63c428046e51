// The stage sequence of a FilterPipeline's run: the uploads, the downscale,
// the passes at the guide's size, the combine and the read-back, in that
// order (the passes that read only the guide first where the policy says).

#include <chrono>

#include "algorithm/guide_filter/combine/compute_combine.h"
#include "algorithm/guide_filter/pipeline/filter_pipeline.h"
#include "common/last_error.h"
#include "runtime/opengles/gpu_wait.h"

namespace velmora {
namespace guide_pipeline {

// Issues the whole frame, then reads the result back from the framebuffer that the last pass left
// in drawnFramebuffer_. A failed stage returns before the read-back, so the output memory is not
// written from a half-made frame and resultValid is not asked.
int FilterPipeline::run(const FilterImages& images, const FilterRun& run,
                        const std::function<bool()>& resultValid) {
    // Set anew on each run because runOnTextures sets the same field by another rule; runPass
    // reads it to choose between the compute dispatch and the quad draw for the combine.
    computeCombine_ = !freesEarly(policy_);
    if (runStages(images, run) != 0) return kPipelineFailed;
    return readBack(images.output, resultValid);
}

// Writes a debug record of the time spent issuing the frame and waiting for it.
int FilterPipeline::runOnTextures(const HostTextures& textures, const FilterRun& run) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    // From here on each way out of the method goes through returnHostTextures, and a new early
    // return has to do the same.
    slots_.lend(textures);
    // The quad combine draws into host textures that imageStore cannot write.
    computeCombine_ = isImmutableRgba8(textures.output);
    // Only dispatchDownscale and the compute combine are handed the external sampling. The copy
    // step and the quad combine get plain texture names, so both compute paths must be in use.
    if (externalSampling() != nullptr && !(computeCombine_ && geometry_.computeDownscale)) {
        returnHostTextures();
        setLastError("an external input is sampled only by the compute downscale and combine");
        return kPipelineFailed;
    }
    // The image views are empty here: upload returns at once for a slot the pipeline does not own,
    // so no pixels are looked for behind them.
    int status = runStages(FilterImages{}, run);
    const Clock::time_point issued = Clock::now();
    // The wait comes before the textures are returned, so a frame that reports success has
    // finished on the GPU. It is skipped when a stage failed.
    if (status == 0) status = waitForGpuCommands("guide filter texture frame");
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

// Issues every stage up to the combine. The first non-zero status skips the downscale, model and
// passes still to come, and is what the caller gets.
int FilterPipeline::runStages(const FilterImages& images, const FilterRun& run) {
    run_ = run;
    // An early-freeing pipeline's quad was bound when it was made, this call.
    if (!freesEarly(policy_)) glBindVertexArray(vertexArray_.get());
    int status = 0;
    // With the guide first, its passes are issued and flushed before the input is uploaded, so the
    // GPU can begin on them while the CPU is still busy with the input's pixels.
    if (guidePassesFirst_) {
        upload(kGuideTexture, images.guide);
        status = runPasses(PassSet::kGuideOnly);
        glFlush();
        upload(kInputTexture, images.input);
    } else {
        upload(kInputTexture, images.input);
        upload(kGuideTexture, images.guide);
    }
    // The downscale must precede the model and the remaining passes, since the model reads the
    // kInputScaleTexture that it fills.
    if (status == 0) status = downscale();
    if (status == 0 && model_ != nullptr)
        status = model_->run(programs_, slots_.name(kInputScaleTexture), slots_.name(kGuideTexture),
                           slots_.samplers() != nullptr ? slots_.samplers()[kGuideTexture] : 0, run);
    // kNotGuideOnly is the exact complement of the set already run above, so across the two calls
    // each pass runs once.
    if (status == 0)
        status = runPasses(guidePassesFirst_ ? PassSet::kNotGuideOnly : PassSet::kAll);
    return status;
}

// Fills a slot in one of two ways: the staged policy replaces the pixels of textures that already
// exist, the other makes a new texture on every upload and defines it from the image.
void FilterPipeline::upload(TextureSlot slot, const ImageView& image) {
    if (!slots_.owns(slot)) return;
    if (transferOf(policy_) == ImageTransfer::kStagedRgba) {
        const InputForm& form = slot == kInputTexture ? *geometry_.inputForm : *geometry_.guideForm;
        upload_.replace(slots_.owned(slot).get(), image, form.textures[0], form.stageRow);
        // Textures after the first belong to the input alone; the guide fails the loop's condition
        // at once. Plane names count from 0, so with a textureCount of 3, textures[1] goes to
        // planeName(0) and textures[2] to planeName(1).
        for (int i = 1; slot == kInputTexture && i < form.textureCount; ++i)
            upload_.replace(slots_.planeName(i - 1), image, form.textures[i]);
        return;
    }
    slots_.owned(slot) = genTexture();
    upload_.define(slots_.owned(slot).get(), image);
}

int FilterPipeline::downscale() {
    const FilterGeometry& g = geometry_;
    // The copy is an ordinary quad pass, so runPass finds its target and program.
    if (!g.computeDownscale) return runPass(copyStep_);
    GlTexture& target = slots_.owned(kInputScaleTexture);
    // Only an early-freeing pipeline makes its target here; otherwise the texture already in the
    // slot is written again.
    if (freesEarly(policy_) && g.floatInputScale) {
        // Only stored as an image: no framebuffer (a float one may not be renderable).
        target = genTexture();
        // Immutable storage is required, as OpenGL ES binds only immutable textures as images for
        // imageStore.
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
    const GLuint planes[] = {slots_.planeName(0), slots_.planeName(1)};
    dispatchDownscale(*stage, slots_.name(kInputTexture), target.get(), g, slots_.samplers(), planes,
                      externalSampling());
    programs_.doneWithDownscale(*stage);
    return 0;
}

int FilterPipeline::runPasses(PassSet set) {
    for (int i = 0; i < passCount_; ++i) {
        const QuadPass& pass = *steps_[i].pass;
        // A pass is skipped when its kind differs from the one asked for: under kGuideOnly a pass
        // that reads the input gives false != true and is passed over, under kNotGuideOnly a
        // guide-only pass gives true != false.
        if (set != PassSet::kAll && readsOnlyGuide(pass) != (set == PassSet::kGuideOnly)) continue;
        const int status = runPass(steps_[i]);
        if (status != 0) return status;
    }
    return 0;
}

int FilterPipeline::runPass(const PassStep& step) {
    const QuadPass& pass = *step.pass;
    // Tested before a target is acquired or attached, because the dispatch writes the result
    // texture directly and needs no draw target.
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
    slots_.names(names);
    // Each pass overwrites this, so after the last one it names the framebuffer that readBack
    // reads.
    drawnFramebuffer_ = framebufferOf(step);
    if (model_ != nullptr) {
        model_->bindCoefficients(program);  // its one pass, the combine
        // A map drawn into the pipeline's own RGBA8 result holds its values' bits.
        glUniform1i(glGetUniformLocation(program, "asBits"), slots_.owns(kResultTexture));
    }
    drawQuadPass(pass, program, drawnFramebuffer_, names, geometry_, run_.eps, slots_.samplers());
    programs_.doneWithQuadProgram(program);
    // The textures no later pass reads.
    if (freesEarly(policy_)) slots_.release(pass.released, pass.releasedCount);
    return 0;
}

// The combine of `step` as a compute dispatch into the result texture, which
// stays attached to the step's framebuffer for the read-back.
int FilterPipeline::runComputeCombine(const PassStep& step) {
    // Without a model the combine is per channel, which matches the meanA and meanB textures bound
    // further down.
    const CombineModel model =
        model_ != nullptr ? model_->combineModel() : CombineModel::kPerChannel;
    const GLuint program = programs_.computeProgram(
        computeCombineText(model, *geometry_.inputForm, *geometry_.resultForm));
    if (program == 0) {
        setLastError("the program of the compute %s pass did not build", step.pass->name);
        return kPipelineFailed;
    }
    glUseProgram(program);
    // Both branches use unit 0, but the sampler's name in the shader differs, so the binding has
    // to follow the same test as the program's input.
    if (externalSampling() != nullptr)
        bindExternalSampler(program, 0, "externalInput", slots_.name(kInputTexture),
                            &slots_.samplers()[kInputTexture], *externalSampling());
    else
        bindCombineInput(program, 0, "inputTexture", kInputTexture);
    static const char* const kPlaneSamplers[] = {"inputPlane1", "inputPlane2"};
    // Texture 1 goes to kFormPlaneUnit as inputPlane1 and texture 2 to the next unit as
    // inputPlane2. The name table has two entries, so an input form may have at most three
    // textures.
    for (int i = 1; i < geometry_.inputForm->textureCount; ++i)
        bindSampler(program, kFormPlaneUnit + i - 1, kPlaneSamplers[i - 1],
                    slots_.planeName(i - 1));
    if (model_ != nullptr) {
        model_->bindCoefficients(program);
    } else {
        bindCombineInput(program, 1, "meanA", kSmallABlurTexture);
        bindCombineInput(program, 2, "meanB", kSmallBBlurTexture);
    }
    dispatchComputeCombine(program, slots_.name(kResultTexture), geometry_);
    programs_.doneWithComputeProgram(program);
    drawnFramebuffer_ = framebufferOf(step);
    return 0;
}

void FilterPipeline::bindCombineInput(GLuint program, int unit, const char* sampler,
                                      TextureSlot slot) const {
    const GLuint* samplers = slots_.samplers();
    // The sampler object is the slot's own entry in the array, or null when the slots have no
    // sampler objects.
    bindSampler(program, unit, sampler, slots_.name(slot),
                samplers != nullptr ? &samplers[slot] : nullptr);
}

int FilterPipeline::readBack(const OutputView& output,
                             const std::function<bool()>& resultValid) {
    // The direct path does not consult resultValid; only the packed read below does.
    if (readBackOf(policy_) == ResultReadBack::kReadPixels)
        return readBackDirect(drawnFramebuffer_, output);
    // Calling an empty std::function throws, so a caller that gave none gets a check that always
    // agrees.
    return packReadBack_.read(drawnFramebuffer_, output, *geometry_.resultForm,
                              resultValid ? resultValid : [] { return true; });
}

}  // namespace guide_pipeline
}  // namespace velmora
