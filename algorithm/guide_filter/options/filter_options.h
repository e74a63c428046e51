#pragma once

// What the options record asks of one run: the eps, the filter model and its
// window. A value type shared by the request checks, the pipelines and the
// session's caches. Internal to the library (hidden symbols).

namespace velmora {
namespace guide_pipeline {

enum class FilterModel { kPerChannel, kColour };

constexpr int kMaxBoxRadius = 32;

struct FilterOptions {
    float eps = 0.0f;  // 0: the default eps of the model on the GPU
    FilterModel model = FilterModel::kPerChannel;
    int radius = 0;  // 0: the model's default window
};

// The box radius a run uses: 0 stands for guideFilterGpu's nine-tap cross
// (the per-channel model's default window), else a (2r+1)x(2r+1) box.
int boxRadiusOf(const FilterOptions& options);

// What one run computes: the eps in use, the model, the box radius (0: the
// nine-tap cross of the per-channel model).
struct FilterRun {
    float eps = 0.0f;
    FilterModel model = FilterModel::kPerChannel;
    int boxRadius = 0;
};

// The eps a run uses: the asked one, else guideFilterGpu's on a GPU of that
// class for the per-channel model, and 1 on every GPU for the colour model
// (the same picture on every phone).
float epsOf(const FilterOptions& options, bool armGpu);

// The run the options ask for on a GPU of that class.
FilterRun runOf(const FilterOptions& options, bool armGpu);

}  // namespace guide_pipeline
}  // namespace velmora
