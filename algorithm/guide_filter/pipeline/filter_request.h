#pragma once

// What one request asks of the filter: the request record built from the C
// arguments, its checks, and the geometry derived from it once per run.
// Internal to the library (hidden symbols).

#include <cstddef>

#include <GLES3/gl31.h>

#include "algorithm/velmora_guide_filter.h"
#include "algorithm/velmora_status.h"

namespace velmora {
namespace guide_pipeline {

constexpr int kPipelineFailed = GUIDE_FILTER_GPU_PIPELINE_FAILED;

// eps of the filter on a GPU class: Arm GPUs take the larger one.
float epsFor(bool armGpu);

// The request guideFilterGpu (and a session frame) makes from the C arguments.
SGuideFilterInfo makeRequest(const unsigned char* input, const unsigned char* guide,
                             unsigned char* output, int srcHeight, int srcWidth, int smallHeight,
                             int smallWidth, float eps);

// 0, or kPipelineFailed with one error record (and the thread's last error)
// naming the refused argument.
int validateRequest(const SGuideFilterInfo& info);

// What one request asks of the GPU, derived once at the start of a run.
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
};
FilterGeometry deriveGeometry(const SGuideFilterInfo& info);
FilterGeometry geometryOf(int srcWidth, int srcHeight, int smallWidth, int smallHeight);

// Row pitch in bytes of `width` RGB pixels at `alignment`.
size_t rgbRowPitch(int width, int alignment);

}  // namespace guide_pipeline
}  // namespace velmora
