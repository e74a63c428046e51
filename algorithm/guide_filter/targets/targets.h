#pragma once

// Render targets of the filter: their storage, the formats the current
// context renders to, and the framebuffer operations the filter's public
// helpers are made of. Internal to the library (hidden symbols).

#include <GLES3/gl31.h>

#include "algorithm/guide_filter/geometry/external_sampling.h"
#include "common/gl_object.h"

namespace velmora {
namespace guide_pipeline {

// Storage of one render target.
struct TargetFormat {
    GLint internalFormat;
    GLenum format;
    GLenum type;
    GLint filter;  // min and mag filter
};

extern const TargetFormat kRgb8Target;
// The uploaded images and the result of a kept pipeline: the shaders read
// only .rgb, and llvmpipe moves RGBA8 in and out by plain copies, where RGB8
// costs a per-pixel conversion inside the driver.
extern const TargetFormat kRgba8Target;

// The box window's input scale, stored by the compute downscale as an image
// and read by texel fetches only (32-bit floats are not filterable everywhere).
extern const TargetFormat kRgba32fImageTarget;

// Formats chosen for the current context.
struct TargetFormats {
    TargetFormat float32{};       // the means of guideFilterGpu's passes, a session's b
    TargetFormat coefficients{};  // smallA, smallABlur, smallBBlur
    bool halvesTruncate = false;  // the coefficients round toward zero (kept targets)
};
// The float formats the current context renders to, by the completeness of a
// small framebuffer of each (RGB16F, RGBA16F, RGBA32F in that order). Leaves
// no GL error pending.
struct RenderableFormats {
    bool rgb16f = false;
    bool rgba16f = false;
    bool rgba32f = false;
};
RenderableFormats probeRenderableFormats();
// The targets on a context that renders `renders`: RGBA32F for 32-bit
// floats, else their bits in RGBA32UI; RGB16F coefficients, else RGBA16F; no coefficients format
// (0) when neither renders.
TargetFormats chooseTargetFormats(const RenderableFormats& renders);
// The same for targets kept across frames, with RGBA16F coefficients where
// the context renders to them: the same half floats in .rgb, but llvmpipe
// samples four-channel texels about three times as fast as RGB16F ones.
TargetFormats chooseKeptTargetFormats(const RenderableFormats& renders);
// True when 32-bit floats are held as their bits (RGBA32UI).
bool float32AsBits(const TargetFormats& formats);
// True when the context renders to a coefficients format.
bool hasCoefficientTargets(const TargetFormats& formats);

// Sets the format's filter on a target made by the framebuffer helpers (they
// set linear filtering); leaves no texture bound.
void applyTargetFilter(GLuint texture, const TargetFormat& format);

// Binds `texture` and gives it the target parameters (linear filtering, clamp
// to edge) and storage: mutable with a null image, or immutable (one level,
// as the image store of the compute downscale needs).
enum class Storage { kMutable, kImmutable };
void defineTargetTexture(GLuint texture, Storage storage, int internalFormat, int width,
                         int height, GLenum format, GLenum type);
// Attaches a new texture at colour attachment 0 of the bound framebuffer;
// true when the framebuffer is complete.
bool attachNewTexture(GLuint* texture, Storage storage, int internalFormat, int width, int height,
                      GLenum format, GLenum type);
// A new framebuffer, bound, with a new texture at colour attachment 0.
bool createTargetFramebuffer(GLuint* fbo, GLuint* texture, Storage storage, int internalFormat,
                             int width, int height, GLenum format, GLenum type);
// A new framebuffer with two textures as its two draw buffers.
bool createTwoTargetFramebuffer(GLuint* fbo, GLuint* texture0, GLuint* texture1,
                                int internalFormat, int width, int height, GLenum format,
                                GLenum type);
// Deletes the framebuffer and the given textures (null: none) and zeroes their names.
void deleteFramebufferAndTextures(GLuint* fbo, GLuint* texture0, GLuint* texture1);
// A sampler object with the target parameters (linear filtering, clamp to
// edge): how the filter reads textures whose parameters are not its own.
GlSampler makeTargetSampler();
// Binds unit `unit` to `texture` as the sampler `sampler` of `program`, and,
// when `samplerObject` is given, that sampler object (0: none) to the unit.
void bindSampler(GLuint program, int unit, const char* sampler, GLuint texture,
                 const GLuint* samplerObject = nullptr);
// The same for an external texture (GL_TEXTURE_EXTERNAL_OES), with the
// uniforms of where `program` samples it (shaders/external_input.h).
void bindExternalSampler(GLuint program, int unit, const char* sampler, GLuint texture,
                         const GLuint* samplerObject, const ExternalSampling& sampling);
// No external texture on units 0 to `units` - 1.
void unbindExternalTextures(int units);
// Clears the pending GL errors (at most a few: a lost context never stops).
void drainGlErrors();
// No texture on the active unit, no framebuffer.
void unbindTarget();

}  // namespace guide_pipeline
}  // namespace velmora
