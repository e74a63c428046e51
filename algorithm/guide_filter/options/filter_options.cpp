#include "algorithm/guide_filter/options/filter_options.h"

#include "algorithm/velmora_guide_filter.h"

namespace velmora {
namespace guide_pipeline {
namespace {

// The colour model's window and eps when the options leave them: a 3x3 box,
// and eps 1 on every GPU (the same picture on every phone; 30, the
// per-channel model's value on Arm GPUs, costs 5 to 11 dB on photographs).
constexpr int kDefaultColourRadius = 1;
constexpr float kDefaultColourEps = 1.0f;

}  // namespace

int boxRadiusOf(const FilterOptions& options) {
    if (options.radius != 0 || options.model == FilterModel::kPerChannel) return options.radius;
    return kDefaultColourRadius;
}

float epsOf(const FilterOptions& options, bool armGpu) {
    if (options.eps != 0.0f) return options.eps;
    return options.model == FilterModel::kColour ? kDefaultColourEps : epsFor(armGpu);
}

FilterRun runOf(const FilterOptions& options, bool armGpu) {
    return {epsOf(options, armGpu), options.model, boxRadiusOf(options)};
}

}  // namespace guide_pipeline
}  // namespace velmora
