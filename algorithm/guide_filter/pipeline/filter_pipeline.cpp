#include "algorithm/guide_filter/pipeline/filter_pipeline.h"

#include "algorithm/guide_filter/box/box_model_stage.h"
#include "algorithm/guide_filter/grid/grid_model_stage.h"
#include "common/last_error.h"

namespace velmora {
namespace guide_pipeline {
namespace {

// The stage that makes the coefficients of `window`, if it has one.
std::unique_ptr<CoefficientStage> stageOf(Window window, FilterBuilders& builders,
                                          const FilterGeometry& g) {
    if (window == Window::kBox)
        return std::make_unique<BoxModelStage>(
            BoxShape{g.inputChannels, g.outputChannels, g.inputColorSpace});
    if (window == Window::kGrid) return std::make_unique<GridModelStage>(builders);
    return nullptr;
}

}  // namespace

FilterPipeline::FilterPipeline(ResourcePolicy policy, const FilterGeometry& geometry,
                               const TargetFormats& formats, FilterBuilders& builders,
                               ProgramSource& programs, Window window)
    : policy_(policy),
      geometry_(windowed(geometry, window != Window::kCross)),
      formats_(formats),
      builders_(builders),
      programs_(programs),
      model_(stageOf(window, builders, geometry)),
      slots_(transferOf(policy) == ImageTransfer::kHostTextures) {
    const PassTable table = passTableFor(policy, formats, window, geometry.outputChannels == 1);
    // The input's channels as its form has the quad passes read them.
    const char* const channels = geometry.inputForm->quadChannels;
    const QuadPass* const passes = passesReadingInputAs(table.passes, table.count, channels);
    passCount_ = table.count;
    bool guideOnlyPass = false;
    for (int i = 0; i < passCount_; ++i) {
        steps_[i].pass = &passes[i];
        guideOnlyPass = guideOnlyPass || readsOnlyGuide(passes[i]);
    }
    copyStep_.pass = passesReadingInputAs(&kCopyPass, 1, channels);
    guidePassesFirst_ = runsGuidePassesFirst(policy) && guideOnlyPass;
}

void FilterPipeline::abandon() {
    if (model_ != nullptr) model_->abandon();
    packReadBack_.abandon();
    slots_.abandon();
    framebuffer_.release();
    for (PassStep& step : steps_) step.framebuffer.release();
    copyStep_.framebuffer.release();
    vertexArray_.release();
    vertexBuffer_.release();
    indexBuffer_.release();
}

int FilterPipeline::prepare() {
    setUpQuad();
    if (model_ != nullptr && model_->prepare(geometry_.smallWidth, geometry_.smallHeight) != 0)
        return kPipelineFailed;
    return freesEarly(policy_) ? 0 : prepareKeptTargets();
}

// The images, the input scale and what the table's passes draw into: a box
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
        if (!slots_.owns(slot) || !usesSlot(slot)) continue;
        slots_.owned(slot) = genTexture();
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
            format = g.floatInputScale ? kRgba32fImageTarget : kRgba8Target;
            storage = Storage::kImmutable;
        }
        defineTargetTexture(slots_.owned(slot).get(), storage, format.internalFormat, width, height,
                            format.format, format.type);
        applyTargetFilter(slots_.owned(slot).get(), format);
    }
    if (slots_.owns(kInputTexture)) prepareInputPlanes();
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
        slots_.plane(i - 1) = genTexture();
        const int width = planeSize(t.sizeShift, geometry_.srcWidth);
        const int height = planeSize(t.sizeShift, geometry_.srcHeight);
        defineTargetTexture(slots_.planeName(i - 1), Storage::kMutable, t.texel.internalFormat,
                            t.texelsPerRow(width), height, t.texel.format, t.texel.type);
        applyTargetFilter(slots_.planeName(i - 1), kRgba8Target);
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
            lent = lent || !slots_.owns(pass.targets[t]);
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + t, GL_TEXTURE_2D,
                                   slots_.name(pass.targets[t]), 0);
        }
        glDrawBuffers(pass.targetCount, kDrawBuffers);
        if (!lent && glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
            return kPipelineFailed;
    }
    return 0;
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
    if (externalSampling() != nullptr) unbindExternalTextures(kMaxPassInputs);
    slots_.giveBack();
}

// The external texture is the one input form whose texture is bound at
// GL_TEXTURE_EXTERNAL_OES, with the transform's uniforms.
const ExternalSampling* FilterPipeline::externalSampling() const {
    return isExternalInput(geometry_.inputForm) ? &slots_.external() : nullptr;
}

// Attaches the host's textures among the targets of `pass` (or detaches them)
// on the pass's framebuffer. False when the framebuffer is then incomplete.
bool FilterPipeline::attachHostTargets(const PassStep& step, bool attach) {
    const QuadPass& pass = *step.pass;
    bool lent = false;
    for (int t = 0; t < pass.targetCount; ++t) {
        const TextureSlot slot = pass.targets[t];
        if (slots_.owns(slot)) continue;
        if (!lent) glBindFramebuffer(GL_FRAMEBUFFER, framebufferOf(step));
        lent = true;
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + t, GL_TEXTURE_2D,
                               attach ? slots_.name(slot) : 0, 0);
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
    GlTexture& target = slots_.owned(pass.targets[0]);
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

}  // namespace guide_pipeline
}  // namespace velmora
