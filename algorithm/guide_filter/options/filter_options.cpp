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

// The bilateral grid takes neither eps nor a box.
FilterRun runOf(const FilterOptions& options, bool armGpu) {
    FilterRun run;
    run.model = options.model;
    if (options.model != FilterModel::kBilateralGrid) {
        run.eps = epsOf(options, armGpu);
        run.boxRadius = boxRadiusOf(options);
        return run;
    }
    if (options.gridCell != 0) run.grid.cell = options.gridCell;
    if (options.gridBins != 0) run.grid.bins = options.gridBins;
    if (options.smoothness != 0.0f) run.grid.smoothness = options.smoothness;
    return run;
}

Window windowOf(const FilterRun& run) {
    if (run.model == FilterModel::kBilateralGrid) return Window::kGrid;
    return run.boxRadius > 0 ? Window::kBox : Window::kCross;
}

}  // namespace guide_pipeline
}  // namespace velmora
