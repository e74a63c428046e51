#include "algorithm/guide_filter/pipeline/resource_policy.h"

#include "common/last_error.h"

namespace velmora {
namespace guide_pipeline {
namespace {

constexpr DownscaleWorkGroup kPerCallWorkGroup = {4, 4};
// llvmpipe runs each compute work group as one task and its invocations row by
// row in SIMD lanes: 4x4 groups of the 1080p downscale cost about 5 ms, wide
// 32x4 ones about 3. 128 invocations is what every OpenGL ES 3.1 context takes.
constexpr DownscaleWorkGroup kKeptWorkGroup = {32, 4};

}  // namespace

bool freesEarly(ResourcePolicy policy) { return policy == ResourcePolicy::kPerCall; }

ImageTransfer transferOf(ResourcePolicy policy) {
    switch (policy) {
        case ResourcePolicy::kPerCall: return ImageTransfer::kDirectRgb;
        case ResourcePolicy::kKept: return ImageTransfer::kStagedRgba;
        case ResourcePolicy::kHostTextures: return ImageTransfer::kHostTextures;
    }
    return ImageTransfer::kDirectRgb;
}

ResultReadBack readBackOf(ResourcePolicy policy) {
    switch (policy) {
        case ResourcePolicy::kPerCall: return ResultReadBack::kReadPixels;
        case ResourcePolicy::kKept: return ResultReadBack::kPackBuffer;
        case ResourcePolicy::kHostTextures: return ResultReadBack::kHostOutput;
    }
    return ResultReadBack::kReadPixels;
}

DownscaleWorkGroup workGroupOf(ResourcePolicy policy) {
    return freesEarly(policy) ? kPerCallWorkGroup : kKeptWorkGroup;
}

bool runsGuidePassesFirst(ResourcePolicy policy) { return policy == ResourcePolicy::kKept; }

bool canFilterOn(const TargetFormats& formats, const char* entry) {
    if (hasCoefficientTargets(formats)) return true;
    VELMORA_FAIL("%s: the context renders to no 16-bit float colour buffer (RGBA16F or RGB16F, "
                 "EXT_color_buffer_half_float), which the filter's coefficients need", entry);
    return false;
}

Window windowFor(const FilterGeometry& geometry, const FilterRun& run) {
    return geometry.outputChannels == 1 ? Window::kBox : windowOf(run);
}

// The fused draws need kept targets: nothing is released between them.
PassTable passTableFor(ResourcePolicy policy, const TargetFormats& formats,
                       Window window, bool map) {
    if (map) return {kBoxMapPasses, kBoxPassCount};
    if (window == Window::kBox) return {kBoxPasses, kBoxPassCount};
    if (window == Window::kGrid) return {kGridPasses, kGridPassCount};
    if (!freesEarly(policy)) return {fusedPassesFor(formats), kFusedPassCount};
    return {quadPassesFor(formats), kQuadPassCount};
}

}  // namespace guide_pipeline
}  // namespace velmora
