#pragma once

// The sizes of one run and what follows from them, derived once at its start
// and read by every stage. Internal to the library (hidden symbols).

#include <GLES3/gl31.h>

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
    bool floatShrunkInput = false;
    // The input texture holds the caller's RGB8 rows as their bytes (RGBA8,
    // packedRgbTexels(srcWidth) texels a row), read by the compute downscale
    // and the combine: a session frame of RGB8 rows with the compute downscale.
    bool packedRgbInput = false;
    // The input is a camera's external texture, sampled through the host's
    // transform by the compute downscale and the compute combine.
    bool externalInput = false;
    // The result texture holds RGB8 rows as their bytes (RGBA8,
    // packedRgbTexels(srcWidth) texels a row), as the compute combine stores
    // them: a session frame into RGB8 rows.
    bool packedRgbResult = false;
};
FilterGeometry geometryOf(int srcWidth, int srcHeight, int smallWidth, int smallHeight);

}  // namespace guide_pipeline
}  // namespace velmora
