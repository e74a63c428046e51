#pragma once

// What one context offers the filter, read once when the filter starts on it
// (the context of a guideFilterGpu call, a session's at its open): limits, the
// colour buffers it renders to, the float textures it filters, its extensions
// by whole name. The paths choose from this record instead of asking GL again.
// Beside it, the driver behaviours the library works around
// (driver_quirks.h). Internal to the library.

#include <GLES3/gl31.h>

#include "algorithm/guide_filter/capabilities/driver_quirks.h"
#include "algorithm/guide_filter/targets/targets.h"

namespace velmora {
namespace guide_pipeline {

struct ContextCapabilities {
    GLint maxTextureSize = 0;        // every image of a request fits it
    GLint64 maxUniformBlockSize = 0;  // weight tables beyond it go to a storage block
    // Extensions, by whole name. The colour buffers go by the probes below,
    // which Mesa's strings do not always match.
    bool eglImage = false;              // GL_OES_EGL_image: the host's EGL images
    // GL_OES_EGL_image_external_essl3: a camera's external textures in GLSL ES 3
    bool externalTextures = false;
    // Colour-renderable, by a framebuffer's completeness (Mesa renders
    // RGBA16F with EXT_color_buffer_half_float hidden); probeRenderTargets.
    bool rendersProbed = false;
    RenderableFormats renders;
    // How a fragment's float lands in the kept coefficients' half-float
    // target (probeHalfFloatRounding), the GPU's vendor, and the overrides:
    // settled by settleQuirks.
    bool roundingProbed = false;
    DriverQuirks quirks;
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

// The quirks of the context as found (the probes that ran, `armGpu`: the
// runtime's vendor) with the overrides in force applied.
void settleQuirks(ContextCapabilities* capabilities, bool armGpu);

// The targets of guideFilterGpu's passes, and of a session's kept ones (with
// the rounding of the quirks).
TargetFormats targetFormatsOf(const ContextCapabilities& capabilities);
TargetFormats keptTargetFormatsOf(const ContextCapabilities& capabilities);

}  // namespace guide_pipeline
}  // namespace velmora
