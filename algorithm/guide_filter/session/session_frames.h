#pragma once

// A session's frames in its context (bound by the caller): from memory,
// through the kept pipeline of the request's key, and the host's textures,
// each checked for its role before anything is drawn. Internal to the library.

#include "algorithm/guide_filter/formats/image_views.h"
#include "algorithm/guide_filter/geometry/external_sampling.h"
#include "algorithm/guide_filter/geometry/filter_geometry.h"
#include "algorithm/guide_filter/options/filter_options.h"
#include "algorithm/guide_filter/session/session_state.h"
#include "algorithm/velmora_gpu_session.h"

namespace velmora {
namespace session {

// The input in its format's own form where the compute downscale reads it
// (the copy pass samples texels a pixel, filtered); the result in the
// output format's form. 0, or kPipelineFailed.
int filterFrame(SessionState& s, guide_pipeline::FilterGeometry geometry,
                const guide_pipeline::FilterImages& images, const guide_pipeline::FilterRun& run);
// A texture frame: every texture checked before anything is drawn (0 or
// kInvalidArgument, recorded), then the host-texture pipeline of the size
// pair (kPipelineFailed when it fails).
int filterTextures(SessionState& s, const char* entry, const GuideFilterGpuTexture& input,
                   const GuideFilterGpuTexture& guide, const GuideFilterGpuTexture& output,
                   const guide_pipeline::FilterOptions& options);
// A camera frame: every texture checked before anything is drawn; the
// downscale and the compute combine sample the external texture where both
// run, other frames copy it into a texture first.
int filterExternal(SessionState& s, const char* entry, const GuideFilterGpuTexture& input,
                   const guide_pipeline::ExternalSampling& sampling,
                   const GuideFilterGpuTexture& guide, const GuideFilterGpuTexture& output,
                   const guide_pipeline::FilterOptions& options);

}  // namespace session
}  // namespace velmora
