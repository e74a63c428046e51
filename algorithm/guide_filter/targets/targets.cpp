/*
 * Finds out which float formats the context renders to, picks the filter's target formats from
 * that, and makes, binds and deletes the textures and framebuffers that use them. The probe's
 * answer goes through chooseTargetFormats or chooseKeptTargetFormats, whose entries hold the
 * format arguments the creation helpers take. Those helpers work on GL's current bindings:
 * attachNewTexture uses whatever framebuffer is bound, and the create functions leave theirs
 * bound. New targets start with linear filtering, so a nearest format needs applyTargetFilter
 * after creation.
 */
#include "algorithm/guide_filter/targets/targets.h"

#include <initializer_list>

#include <GLES2/gl2ext.h>

namespace velmora {
namespace guide_pipeline {
namespace {

const TargetFormat kFloat32s = {GL_RGBA32F, GL_RGBA, GL_FLOAT, GL_NEAREST};
// Integer textures are complete only with nearest filtering.
const TargetFormat kFloat32Bits = {GL_RGBA32UI, GL_RGBA_INTEGER, GL_UNSIGNED_INT, GL_NEAREST};
const TargetFormat kHalfRgb = {GL_RGB16F, GL_RGB, GL_HALF_FLOAT, GL_LINEAR};
const TargetFormat kHalfRgba = {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, GL_LINEAR};

// Texture objects and sampler objects both accept these four parameters, so one table serves both.
// The min filter has to be set: GL's default one reads mipmaps, which a target with a single level
// lacks.
const GLint kTargetTextureParameters[][2] = {
    {GL_TEXTURE_MIN_FILTER, GL_LINEAR},
    {GL_TEXTURE_MAG_FILTER, GL_LINEAR},
    {GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE},
    {GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE},
};

// Tries the format as a colour attachment, since a context may sample a format it cannot render
// to. A refused format can leave a GL error behind, which the caller drains; the 2D texture and
// framebuffer bindings end at 0.
bool isColorRenderable(const TargetFormat& target) {
    constexpr int kProbeSize = 4;
    GLuint texture = 0;
    GLuint framebuffer = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, target.internalFormat, kProbeSize, kProbeSize, 0, target.format,
                 target.type, nullptr);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    unbindTarget();
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteTextures(1, &texture);
    return complete;
}

// Bounded: a context that is lost keeps reporting GL_CONTEXT_LOST.
constexpr int kMaxDrainedErrors = 16;

}  // namespace

// A sampler object bound to a unit overrides the parameters of the texture there, so the texture
// itself stays unmodified.
GlSampler makeTargetSampler() {
    GlSampler sampler = genSampler();
    for (const auto& parameter : kTargetTextureParameters)
        glSamplerParameteri(sampler.get(), parameter[0], parameter[1]);
    return sampler;
}

void drainGlErrors() {
    // Each glGetError call returns and clears one error, so the loop ends at the first GL_NO_ERROR
    // or after kMaxDrainedErrors calls.
    for (int i = 0; i < kMaxDrainedErrors && glGetError() != GL_NO_ERROR; ++i) {
    }
}

// The internal format is unsized, which glTexImage2D accepts but glTexStorage2D does not: this
// target goes with Storage::kMutable.
const TargetFormat kRgb8Target = {GL_RGB, GL_RGB, GL_UNSIGNED_BYTE, GL_LINEAR};
const TargetFormat kRgba8Target = {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, GL_LINEAR};
const TargetFormat kRgba32fImageTarget = {GL_RGBA32F, GL_RGBA, GL_FLOAT, GL_NEAREST};

// Float colour buffers are optional in OpenGL ES 3.1 (EXT_color_buffer_float,
// EXT_color_buffer_half_float); RGB16F is optional even with the latter.
RenderableFormats probeRenderableFormats() {
    RenderableFormats renders;
    renders.rgb16f = isColorRenderable(kHalfRgb);
    renders.rgba16f = isColorRenderable(kHalfRgba);
    renders.rgba32f = isColorRenderable(kFloat32s);
    // Also discards errors that were pending before the probe.
    drainGlErrors();
    return renders;
}

TargetFormats chooseTargetFormats(const RenderableFormats& renders) {
    TargetFormats formats;
    // With neither format renderable, coefficients keeps its zero internalFormat, which
    // hasCoefficientTargets tests.
    if (renders.rgb16f)
        formats.coefficients = kHalfRgb;
    else if (renders.rgba16f)
        formats.coefficients = kHalfRgba;
    // 32-bit float means keep E[I*I] - mean*mean from cancelling, and a
    // session's b keeps mG - a mI from it: as floats, or as their bits where
    // the context renders to no RGBA32F.
    formats.float32 = renders.rgba32f ? kFloat32s : kFloat32Bits;
    return formats;
}

TargetFormats chooseKeptTargetFormats(const RenderableFormats& renders) {
    TargetFormats formats = chooseTargetFormats(renders);
    // Where both half formats render, the call above gave RGB16F and this replaces it; where only
    // RGB16F renders, that choice stands.
    if (renders.rgba16f) formats.coefficients = kHalfRgba;
    return formats;
}

bool float32AsBits(const TargetFormats& formats) {
    return formats.float32.internalFormat == kFloat32Bits.internalFormat;
}

bool hasCoefficientTargets(const TargetFormats& formats) {
    return formats.coefficients.internalFormat != 0;
}

void applyTargetFilter(GLuint texture, const TargetFormat& format) {
    if (format.filter == GL_LINEAR) return;  // what the framebuffer helpers set
    // 32-bit float textures filter linearly only with OES_texture_float_linear;
    // the means are sampled at texel centres, where nearest gives the same value.
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, format.filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, format.filter);
    glBindTexture(GL_TEXTURE_2D, 0);
}

void defineTargetTexture(GLuint texture, Storage storage, int internalFormat, int width,
                         int height, GLenum format, GLenum type) {
    glBindTexture(GL_TEXTURE_2D, texture);
    for (const auto& parameter : kTargetTextureParameters)
        glTexParameteri(GL_TEXTURE_2D, parameter[0], parameter[1]);
    // Immutable storage takes no format or type, and GL refuses to define it a second time for the
    // same texture; mutable storage may be redefined. Either way the texture stays bound.
    if (storage == Storage::kImmutable)
        glTexStorage2D(GL_TEXTURE_2D, 1, internalFormat, width, height);
    else
        glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, width, height, 0, format, type, nullptr);
}

// The caller's framebuffer must be bound first. The new name is written to `texture` even when the
// result is false, so the caller still has it to delete.
bool attachNewTexture(GLuint* texture, Storage storage, int internalFormat, int width, int height,
                      GLenum format, GLenum type) {
    glGenTextures(1, texture);
    defineTargetTexture(*texture, storage, internalFormat, width, height, format, type);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, *texture, 0);
    return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

// On false both names are set all the same, and deleteFramebufferAndTextures can take them.
bool createTargetFramebuffer(GLuint* fbo, GLuint* texture, Storage storage, int internalFormat,
                             int width, int height, GLenum format, GLenum type) {
    glGenFramebuffers(1, fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, *fbo);
    return attachNewTexture(texture, storage, internalFormat, width, height, format, type);
}

bool createTwoTargetFramebuffer(GLuint* fbo, GLuint* texture0, GLuint* texture1,
                                int internalFormat, int width, int height, GLenum format,
                                GLenum type) {
    static const GLenum kDrawBuffers[] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
    glGenFramebuffers(1, fbo);
    GLuint textures[2] = {0, 0};
    glGenTextures(2, textures);
    *texture0 = textures[0];
    *texture1 = textures[1];
    glBindFramebuffer(GL_FRAMEBUFFER, *fbo);
    for (GLuint texture : textures)
        defineTargetTexture(texture, Storage::kMutable, internalFormat, width, height, format, type);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, textures[0], 0);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D, textures[1], 0);
    // A new framebuffer object draws to attachment 0 only, so without this call the second output
    // would be dropped. The setting belongs to the framebuffer and lasts across later binds.
    glDrawBuffers(2, kDrawBuffers);
    return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

// `fbo` must not be null, unlike the textures. GL ignores the name 0, so a repeated call on the
// zeroed names does nothing.
void deleteFramebufferAndTextures(GLuint* fbo, GLuint* texture0, GLuint* texture1) {
    glDeleteFramebuffers(1, fbo);
    *fbo = 0;
    for (GLuint* texture : {texture0, texture1}) {
        if (texture == nullptr) continue;
        glDeleteTextures(1, texture);
        *texture = 0;
    }
}

void unbindTarget() {
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// `program` must be the one in use, because glUniform1i writes to the current program while the
// location comes from `program`. A null `samplerObject` leaves the unit's sampler as it was,
// whereas a pointer to 0 removes it. The unit stays active afterwards.
void bindSampler(GLuint program, int unit, const char* sampler, GLuint texture,
                 const GLuint* samplerObject) {
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_2D, texture);
    if (samplerObject != nullptr) glBindSampler(unit, *samplerObject);
    glUniform1i(glGetUniformLocation(program, sampler), unit);
}

void bindExternalSampler(GLuint program, int unit, const char* sampler, GLuint texture,
                         const GLuint* samplerObject, const ExternalSampling& sampling) {
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_EXTERNAL_OES, texture);
    if (samplerObject != nullptr) glBindSampler(unit, *samplerObject);
    glUniform1i(glGetUniformLocation(program, sampler), unit);
    // The same sampling is passed in two forms, float and integer texel steps. A uniform that
    // `program` lacks has location -1, which GL ignores, so programs that use only one form can
    // share this function.
    glUniform2fv(glGetUniformLocation(program, "externalOrigin"), 1, sampling.origin);
    glUniform2fv(glGetUniformLocation(program, "externalStepX"), 1, sampling.stepX);
    glUniform2fv(glGetUniformLocation(program, "externalStepY"), 1, sampling.stepY);
    glUniform2iv(glGetUniformLocation(program, "externalTexelOrigin"), 1, sampling.texelOrigin);
    glUniform2iv(glGetUniformLocation(program, "externalTexelStepX"), 1, sampling.texelStepX);
    glUniform2iv(glGetUniformLocation(program, "externalTexelStepY"), 1, sampling.texelStepY);
    glUniform2iv(glGetUniformLocation(program, "externalTexelLast"), 1, sampling.texelLast);
}

void unbindExternalTextures(int units) {
    // Counts down so that unit 0 is the active one at the end: for 3 units it clears 2, 1, then 0.
    // With 0 units nothing changes, the active unit included.
    for (int unit = units - 1; unit >= 0; --unit) {
        glActiveTexture(GL_TEXTURE0 + unit);
        glBindTexture(GL_TEXTURE_EXTERNAL_OES, 0);
    }
}

}  // namespace guide_pipeline
}  // namespace velmora
