#pragma once

// How a pipeline makes, keeps and frees its objects, by its use: per call
// (guideFilterGpu), kept (a session's frames from memory), or the host's
// textures (a session's texture frames); and what follows from each.
// Internal to the library.

#include "algorithm/guide_filter/downscale/downscale_program.h"
#include "algorithm/guide_filter/geometry/filter_geometry.h"
#include "algorithm/guide_filter/passes/quad_passes.h"
#include "algorithm/guide_filter/options/filter_options.h"
#include "algorithm/guide_filter/targets/targets.h"

namespace velmora {
namespace guide_pipeline {

enum class ImageTransfer {
    kDirectRgb,   // glTexImage2D per run: GL_RGB of RGB8 rows GL can read, else RGBA8
    // into kept RGBA8 textures: the input's RGB8 rows as their bytes where the
    // geometry packs them, else RGBA rows where the caller's are other
    kStagedRgba,
    kHostTextures,  // none: the host's textures are sampled where they are
};
enum class ResultReadBack {
    kReadPixels,  // straight into the output
    kPackBuffer,  // through a kept pixel pack buffer
    kHostOutput,  // none: drawn into the host's texture, complete when the run returns
};

// How a pipeline makes, keeps and frees its objects; each use has its own.
enum class ResourcePolicy {
    // guideFilterGpu's order of creation and deletion: targets are made as
    // their pass comes and deleted after the last pass that reads them,
    // programs built for their step and deleted after it; GL_RGB transfers,
    // glReadPixels, 4x4 groups.
    kPerCall,
    // A session frame: everything made once and kept; RGB8 input uploaded as
    // its bytes where the compute downscale reads it, other images RGBA8
    // staging; 32x4 groups, the fused draws, a compute combine that stores
    // the output's own bytes and a pack-buffer read-back that copies them;
    // the passes that read only the guide run, flushed, before the input is
    // uploaded, so that the GPU works on them meanwhile.
    kKept,
    // A session frame of the host's textures: kKept with the host's input and
    // guide in place of the uploads and its output in place of the result
    // target (the compute combine where it has immutable RGBA8 storage, else
    // the quad combine). Nothing is uploaded, so no pass gains from going first.
    kHostTextures,
};
bool freesEarly(ResourcePolicy policy);
ImageTransfer transferOf(ResourcePolicy policy);
ResultReadBack readBackOf(ResourcePolicy policy);
DownscaleWorkGroup workGroupOf(ResourcePolicy policy);
// The passes that read only the guide go first (where the table has any).
bool runsGuidePassesFirst(ResourcePolicy policy);

// True when the context of `formats` can hold the coefficients; otherwise
// records (log and last error) that `entry` cannot filter on it.
bool canFilterOn(const TargetFormats& formats, const char* entry);

// The quad passes that a pipeline of `policy` draws on a context that renders
// to `formats` (the copy pass aside), for the nine-tap cross, a box window or
// the bilateral grid.
struct PassTable {
    const QuadPass* passes;
    int count;
};
PassTable passTableFor(ResourcePolicy policy, const TargetFormats& formats,
                       Window window = Window::kCross, bool map = false);
// The window a run of `run` over `geometry` takes: the options', or the box
// for a map (one output channel), which only the box window fits.
Window windowFor(const FilterGeometry& geometry, const FilterRun& run);

}  // namespace guide_pipeline
}  // namespace velmora
