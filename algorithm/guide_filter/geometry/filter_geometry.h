#pragma once

// The sizes of one run and what follows from them, derived once at its start
// and read by every stage. Internal to the library (hidden symbols).

#include <GLES3/gl31.h>

#include "algorithm/guide_filter/formats/pixel_format.h"
#include "algorithm/guide_filter/geometry/row_rule.h"

namespace velmora {
namespace guide_pipeline {

struct FilterGeometry {
    int srcWidth = 0;
    int srcHeight = 0;
    int smallWidth = 0;
    int smallHeight = 0;
    GLfloat texsize[2] = {0.0f, 0.0f};  // one texel of the small size
    bool computeDownscale = false;      // both full sizes strictly larger
    int alignment = 4;                  // pixel-store alignment of input and output rows
    // Where the weight tables do not close, the exact area downscale takes
    // over (the extended entry points); otherwise the run fails as before.
    bool exactAreaFallback = false;
    // The compute downscale stores 32-bit floats rather than 8 bits: the box
    // window's statistics read it, and 8-bit steps cost its fit up to 1 dB.
    bool floatInputScale = false;
    // How the input's textures hold it where the compute stages read it
    // (texels a pixel, or a session's own form of the caller's format), and
    // how the compute combine stores the result (a session's form of the
    // output's format, or a host's opaque RGBA8 texture).
    const InputForm* inputForm = &kRgbaTexelsInput;
    const ResultForm* resultForm = &kOpaqueRgbaResult;
    // How a kept pipeline holds the guide: texels a pixel, or a map's own form.
    const InputForm* guideForm = &kRgbaTexelsInput;
    // Colour channels of the input and the output (3, or 1: a grey input, a
    // map); a map's box window fits one output channel. The input's colour
    // space gives the luma a map's per-channel fit reads.
    int inputChannels = 3;
    int outputChannels = 3;
    int inputColorSpace = 0;
};
FilterGeometry geometryOf(int srcWidth, int srcHeight, int smallWidth, int smallHeight);
// The geometry of a run of a box window (true) or the nine-tap cross: the box
// window's input scale (the input at the guide's size) is stored as floats.
FilterGeometry windowed(FilterGeometry geometry, bool boxWindow);

}  // namespace guide_pipeline
}  // namespace velmora
