#pragma once

// What one context offers the filter, read once when the filter starts on it
// (the context of a guideFilterGpu call, a session's at its open): limits, the
// colour buffers it renders to, the float textures it filters, its extensions
// by whole name. The paths choose from this record instead of asking GL again.
// Beside it, the one table of the driver behaviours the library works around
// and what each changes. Internal to the library.

#include <GLES3/gl31.h>

#include "algorithm/guide_filter/targets/targets.h"

namespace velmora {
namespace guide_pipeline {

struct ContextCapabilities {
    GLint maxTextureSize = 0;        // every image of a request fits it
    GLint64 maxUniformBlockSize = 0;  // weight tables beyond it go to a storage block
    GLint maxComputeInvocations = 0;  // at least 128, all the downscale's groups take
    // Extensions, by whole name: what the driver says; the paths go by the
    // probes below, which Mesa's strings do not always match.
    bool colorBufferFloat = false;      // GL_EXT_color_buffer_float
    bool colorBufferHalfFloat = false;  // GL_EXT_color_buffer_half_float
    bool filtersFloat32 = false;        // GL_OES_texture_float_linear: never needed
    bool eglImage = false;              // GL_OES_EGL_image: the host's EGL images
    // GL_OES_EGL_image_external_essl3: a camera's external textures in GLSL ES 3
    bool externalTextures = false;
    // Colour-renderable, by a framebuffer's completeness (Mesa renders
    // RGBA16F with EXT_color_buffer_half_float hidden); probeRenderTargets.
    bool rendersProbed = false;
    RenderableFormats renders;
    // How a fragment's float lands in the kept coefficients' half-float
    // target: toward zero (llvmpipe) or to nearest; probeHalfFloatRounding.
    bool roundingProbed = false;
    bool halvesTruncate = false;
};

// The limits and extensions of the current context: no GL object is made,
// so a request can be checked against them before anything is.
ContextCapabilities readContextCapabilities();
// The renderable formats, probed once (a framebuffer of 4x4 texels each).
// Leaves no GL error pending.
void probeRenderTargets(ContextCapabilities* capabilities);

// Draws one texel into the kept coefficients' format (when the context
// renders one) to learn how it rounds to half floats. False, recorded, when
// the probe could not draw. Leaves no GL error pending and nothing bound.
bool probeHalfFloatRounding(ContextCapabilities* capabilities);

// The targets of guideFilterGpu's passes, and of a session's kept ones (with
// the probed rounding).
TargetFormats targetFormatsOf(const ContextCapabilities& capabilities);
TargetFormats keptTargetFormatsOf(const ContextCapabilities& capabilities);

// A driver behaviour the library works around: whose, what it does, and what
// the library does about it (and where).
struct DriverQuirk {
    const char* driver;
    const char* behaviour;
    const char* change;
};
extern const DriverQuirk kDriverQuirks[];
extern const int kDriverQuirkCount;

}  // namespace guide_pipeline
}  // namespace velmora
