#pragma once

// What the options record asks of one run: the eps, the filter model and its
// window. A value type shared by the request checks, the pipelines and the
// session's caches. Internal to the library (hidden symbols).

namespace velmora {
namespace guide_pipeline {

enum class FilterModel { kPerChannel, kColour, kBilateralGrid };

constexpr int kMaxBoxRadius = 32;
// The smallest eps the colour model takes besides 0 (its default): its 32-bit
// statistics round by about 1e-3 of a step squared, and on grey and muted
// photographs an eps of 1e-3 already leaves the fit to that rounding (blocks
// of 50 steps); from 3e-3 on it is the model's picture.
constexpr float kMinColourEps = 0.01f;
// The bilateral grid's cell side in guide pixels and its luminance bins.
constexpr int kMinGridCell = 4;
constexpr int kMaxGridCell = 64;
constexpr int kMinGridBins = 4;
constexpr int kMaxGridBins = 32;

struct FilterOptions {
    float eps = 0.0f;  // 0: the default eps of the model on the GPU
    FilterModel model = FilterModel::kPerChannel;
    int radius = 0;  // 0: the model's default window
    int gridCell = 0;         // 0: the grid's default cell
    int gridBins = 0;         // 0: its default bins
    float smoothness = 0.0f;  // 0: its default x and y smoothness
};

// The box radius a run uses: 0 stands for guideFilterGpu's nine-tap cross
// (the per-channel model's default window), else a (2r+1)x(2r+1) box.
int boxRadiusOf(const FilterOptions& options);

// The bilateral grid of a run: its cell side, bins and x and y smoothness.
struct GridShape {
    int cell = 16;
    int bins = 8;
    float smoothness = 1.0f;
};

// What one run computes: the eps in use, the model, the box radius (0: the
// nine-tap cross of the per-channel model), the grid (bilateral grid only).
struct FilterRun {
    float eps = 0.0f;
    FilterModel model = FilterModel::kPerChannel;
    int boxRadius = 0;
    GridShape grid = {};
};

// How a run's coefficients are made: the nine-tap cross's quad passes, a
// box window's compute passes, or the bilateral grid's.
enum class Window { kCross, kBox, kGrid };
constexpr int kWindowKinds = 3;
Window windowOf(const FilterRun& run);

// The eps a run uses: the asked one, else guideFilterGpu's on a GPU of that
// class for the per-channel model, and 1 on every GPU for the colour model
// (the same picture on every phone).
float epsOf(const FilterOptions& options, bool armGpu);

// The run the options ask for on a GPU of that class.
FilterRun runOf(const FilterOptions& options, bool armGpu);

}  // namespace guide_pipeline
}  // namespace velmora
