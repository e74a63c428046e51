/*
 * Decides whether the textures a caller hands over can be filtered, and turns accepted ones into a
 * filter geometry. The argument checks read the caller's structs and options; the texture checks
 * then ask the current GL context what each name really is. The channel counts found there feed a
 * cross-check between the images and finally the geometry. Checks stop at the first failure,
 * record a message that names the entry point, and return 0 only on success, so each stage may
 * rely on the ones before it.
 */
#include "algorithm/guide_filter/pipeline/texture_request.h"

#include <GLES2/gl2ext.h>

#include "algorithm/guide_filter/pipeline/image_request.h"
#include "algorithm/guide_filter/targets/targets.h"
#include "common/last_error.h"

namespace velmora {
namespace guide_pipeline {
namespace {

// The null test comes first because the others dereference the pointer. Either a texture name or
// an EGL image is enough.
int checkPresent(const char* entry, const char* what, const GuideFilterGpuTexture* texture) {
    if (texture == nullptr) {
        VELMORA_FAIL("%s: %s is null", entry, what);
        return kInvalidArgument;
    }
    if (texture->texture == 0 && texture->eglImage == nullptr) {
        VELMORA_FAIL("%s: %s has neither a texture name nor an EGL image", entry, what);
        return kInvalidArgument;
    }
    if (texture->width < 1 || texture->height < 1) {
        VELMORA_FAIL("%s: %s size %dx%d is not positive", entry, what, texture->width,
                     texture->height);
        return kInvalidArgument;
    }
    return 0;
}

// Two arguments naming the same texture or image: the output would be drawn
// while it is read.
bool sameImage(const GuideFilterGpuTexture& a, const GuideFilterGpuTexture& b) {
    // Names decide as soon as one side has one: texture 5 against a bare EGL image compares 5 with
    // 0 and counts as different. Images are compared only when both names are 0.
    if (a.texture != 0 || b.texture != 0) return a.texture == b.texture;
    return a.eglImage == b.eglImage;
}

// Level 0 of the texture bound at GL_TEXTURE_2D.
struct LevelZero {
    // A failed query leaves its field at 0, and channelsTaken refuses such a level, since each
    // format it takes needs 8 or 16 red bits.
    GLint width = 0;
    GLint height = 0;
    GLint internalFormat = 0;
    GLint redBits = 0;
    GLint greenBits = 0;
    GLint blueBits = 0;
    GLint alphaBits = 0;
    GLint componentType = 0;
};

// Reads through the binding of the active texture unit, so the caller must have bound the texture.
// Errors raised here stay queued for the caller to drain.
LevelZero describeBoundLevelZero() {
    LevelZero level;
    const struct {
        GLenum parameter;
        GLint* value;
    } queries[] = {
        {GL_TEXTURE_WIDTH, &level.width},
        {GL_TEXTURE_HEIGHT, &level.height},
        {GL_TEXTURE_INTERNAL_FORMAT, &level.internalFormat},
        {GL_TEXTURE_RED_SIZE, &level.redBits},
        {GL_TEXTURE_GREEN_SIZE, &level.greenBits},
        {GL_TEXTURE_BLUE_SIZE, &level.blueBits},
        {GL_TEXTURE_ALPHA_SIZE, &level.alphaBits},
        {GL_TEXTURE_RED_TYPE, &level.componentType},
    };
    for (const auto& query : queries)
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, query.parameter, query.value);
    return level;
}

// 8-bit unsigned normalised RGB or RGBA, linear (sRGB would be decoded on
// sampling); an output needs its alpha channel. A map (guide and output):
// R8, or R16F (its colour buffer is the half floats the filter needs anyway).
// The colour channels of a format taken, else 0.
int channelsTaken(const LevelZero& level, TextureRole role) {
    const bool noGreenBlueAlpha = level.greenBits == 0 && level.blueBits == 0 && level.alphaBits == 0;
    // The bool converts to the channel count: true is one channel, false is 0, a refusal.
    if (level.internalFormat == GL_R8)
        return level.redBits == 8 && noGreenBlueAlpha && level.componentType == GL_UNSIGNED_NORMALIZED;
    if (level.internalFormat == GL_R16F)
        return level.redBits == 16 && noGreenBlueAlpha && level.componentType == GL_FLOAT;
    // Unsized formats pass by name and the bit sizes then decide: GL_RGBA with 4/4/4/4 bits gives
    // 0, with 8/8/8/8 it gives 3, as alpha is not counted.
    const bool rgba = level.internalFormat == GL_RGBA8 || level.internalFormat == GL_RGBA;
    const bool rgb = level.internalFormat == GL_RGB8 || level.internalFormat == GL_RGB;
    if (!(rgba || (rgb && role == TextureRole::kSampled))) return 0;
    const bool taken = level.redBits == 8 && level.greenBits == 8 && level.blueBits == 8 &&
                       level.alphaBits == (rgba ? 8 : 0) &&
                       level.componentType == GL_UNSIGNED_NORMALIZED;
    return taken ? 3 : 0;
}

}  // namespace

// Presence is settled for all three before anything compares them, because the later checks
// dereference each one. Input and guide may be the same texture, as both are only read. `chosen`
// is handed on only once everything else has passed, so an earlier failure leaves it untouched.
int checkTextureArguments(const char* entry, const GuideFilterGpuTexture* input,
                          const GuideFilterGpuTexture* guide, const GuideFilterGpuTexture* output,
                          const GuideFilterGpuOptions* options, FilterOptions* chosen) {
    int status = checkPresent(entry, "input", input);
    if (status == 0) status = checkPresent(entry, "guide", guide);
    if (status == 0) status = checkPresent(entry, "output", output);
    if (status != 0) return status;
    if (sameImage(*output, *input) || sameImage(*output, *guide)) {
        VELMORA_FAIL("%s: output is also %s", entry, sameImage(*output, *input) ? "input" : "guide");
        return kInvalidArgument;
    }
    status = checkOutputSize(entry, {input->width, input->height}, {output->width, output->height});
    if (status == 0)
        status = checkGuideFits(entry, {input->width, input->height}, {guide->width, guide->height});
    if (status == 0) status = checkOptions(entry, options, chosen);
    return status;
}

// Repacks the external input as an ordinary texture argument so that the shared checks serve it
// too. `asTexture` may be filled even when the call fails, so use the results only after a return
// of 0.
int checkExternalArguments(const char* entry, const GuideFilterGpuExternalTexture* input,
                           const GuideFilterGpuTexture* guide, const GuideFilterGpuTexture* output,
                           const GuideFilterGpuOptions* options, FilterOptions* chosen,
                           GuideFilterGpuTexture* asTexture, ExternalSampling* sampling) {
    if (input == nullptr) {
        VELMORA_FAIL("%s: input is null", entry);
        return kInvalidArgument;
    }
    // Tested before the other fields are read, since a shorter struct may not have them; a longer
    // one passes. The cast keeps the comparison signed: against an unsigned sizeof, a structSize
    // of -1 would become huge and pass.
    if (input->structSize < static_cast<int>(sizeof(GuideFilterGpuExternalTexture))) {
        VELMORA_FAIL("%s: input.structSize %d is below sizeof(GuideFilterGpuExternalTexture) %d",
                     entry, input->structSize,
                     static_cast<int>(sizeof(GuideFilterGpuExternalTexture)));
        return kInvalidArgument;
    }
    *asTexture = {input->texture, input->eglImage, input->width, input->height};
    const int status = checkTextureArguments(entry, asTexture, guide, output, options, chosen);
    if (status != 0) return status;
    // The transform comes last, when width and height are known to be positive.
    if (!externalSamplingOf(input->transform, input->width, input->height, sampling)) {
        VELMORA_FAIL("%s: input.transform is not finite, or not affine in s and t (its fourth "
                     "row must be 0, 0, any, w with w not 0)", entry);
        return kInvalidArgument;
    }
    return 0;
}

int checkExternalTexture(const char* entry, GLuint name) {
    // Errors left by earlier calls would otherwise be blamed on the bind below.
    drainGlErrors();
    // Asked before binding, because binding an unused name would create a texture under it. A name
    // that was generated but never bound fails here too.
    if (glIsTexture(name) != GL_TRUE) {
        VELMORA_FAIL("%s: input texture %u is no texture of the session's share group", entry,
                     name);
        return kInvalidArgument;
    }
    // A texture keeps the target of its first bind, and binding it to another raises an error.
    // That error is the whole test, so it is read before the unbind.
    glBindTexture(GL_TEXTURE_EXTERNAL_OES, name);
    const GLenum error = glGetError();
    glBindTexture(GL_TEXTURE_EXTERNAL_OES, 0);
    drainGlErrors();
    if (error != GL_NO_ERROR) {
        VELMORA_FAIL("%s: input texture %u is not a GL_TEXTURE_EXTERNAL_OES", entry, name);
        return kInvalidArgument;
    }
    return 0;
}

int checkTexture(const char* entry, const char* what, TextureRole role, GLuint name, int width,
                 int height, int* channels) {
    drainGlErrors();
    if (glIsTexture(name) != GL_TRUE) {
        VELMORA_FAIL("%s: %s texture %u is no texture of the session's share group", entry, what,
                     name);
        return kInvalidArgument;
    }
    glBindTexture(GL_TEXTURE_2D, name);
    // A failed bind leaves the previous binding in place, so this path has nothing to unbind.
    if (glGetError() != GL_NO_ERROR) {
        VELMORA_FAIL("%s: %s texture %u is not a GL_TEXTURE_2D", entry, what, name);
        return kInvalidArgument;
    }
    const LevelZero level = describeBoundLevelZero();
    glBindTexture(GL_TEXTURE_2D, 0);
    drainGlErrors();
    *channels = channelsTaken(level, role);
    // `channels` is written before this test, so a refused format leaves 0 there.
    if (*channels == 0) {
        VELMORA_FAIL("%s: %s texture %u has internal format 0x%x (%d/%d/%d/%d bits), not %s", entry,
                     what, name, level.internalFormat, level.redBits, level.greenBits,
                     level.blueBits, level.alphaBits,
                     role == TextureRole::kDrawn ? "RGBA8, R8 or R16F" : "RGB8, RGBA8, R8 or R16F");
        return kInvalidArgument;
    }
    // The geometry is computed from the caller's size, so it must match the real level: 1920x1080
    // given for a 1920x1088 texture is refused.
    if (level.width != width || level.height != height) {
        VELMORA_FAIL("%s: %s size %dx%d differs from its texture's %dx%d", entry, what, width,
                     height, level.width, level.height);
        return kInvalidArgument;
    }
    return 0;
}

// Expects the counts checkTexture wrote, 1 or 3. A three-channel input with a one-channel guide
// and output passes, except with the bilateral grid.
int checkTextureChannels(const char* entry, const TextureChannels& channels,
                         const FilterOptions& options) {
    if (channels.output != channels.guide) {
        VELMORA_FAIL("%s: output texture has %d channel%s, the guide texture %d", entry,
                     channels.output, channels.output == 1 ? "" : "s", channels.guide);
        return kInvalidArgument;
    }
    if (options.model == FilterModel::kBilateralGrid && (channels.input == 1 || channels.guide == 1)) {
        VELMORA_FAIL("%s: the bilateral grid takes three-channel images, not a one-channel %s",
                     entry, channels.input == 1 ? "input" : "guide");
        return kInvalidArgument;
    }
    return 0;
}

FilterGeometry textureGeometry(const GuideFilterGpuTexture& input,
                               const GuideFilterGpuTexture& guide,
                               const TextureChannels& channels) {
    FilterGeometry geometry = geometryOf(input.width, input.height, guide.width, guide.height);
    // Lets KeptPrograms::downscaleStage return a cached exact-area body, which it passes over for
    // a geometry without this flag.
    geometry.exactAreaFallback = true;
    geometry.inputChannels = channels.input;
    // A host's R8 or R16F texture is read as grey by the form, its own state untouched.
    if (channels.input == 1) geometry.inputForm = &kHostGreyTexelsInput;
    // A count of 1 makes windowFor choose the box window whatever the options say.
    geometry.outputChannels = channels.output;
    return geometry;
}

}  // namespace guide_pipeline
}  // namespace velmora
