#pragma once

// What one request asks of the filter: the request record built from the C
// arguments, its checks, and the geometry derived from it once per run.
// Internal to the library (hidden symbols).

#include "algorithm/guide_filter/geometry/filter_geometry.h"
#include "algorithm/guide_filter/transfer/image_transfer.h"
#include "algorithm/velmora_guide_filter.h"
#include "algorithm/velmora_status.h"

namespace velmora {
namespace guide_pipeline {

// The request guideFilterGpu (and a session frame) makes from the C arguments.
SGuideFilterInfo makeRequest(const unsigned char* input, const unsigned char* guide,
                             unsigned char* output, int srcHeight, int srcWidth, int smallHeight,
                             int smallWidth, float eps);

// 0, or kPipelineFailed with one error record (and the thread's last error)
// naming the refused argument.
// `maxSide`: GL_MAX_TEXTURE_SIZE of the context's capabilities.
int validateRequest(const SGuideFilterInfo& info, int maxSide);

// The size rule of every request's images: each side from 1 to
// GL_MAX_TEXTURE_SIZE of the context (0 without one, so that every side is
// then refused).
bool fitsTextureSide(int side, int maxSide);

// What one request asks of the GPU, derived once at the start of a run.
FilterGeometry deriveGeometry(const SGuideFilterInfo& info);

// The three images of a request with the row pitch rule of guideFilterGpu.
ImageView inputView(const SGuideFilterInfo& info, const FilterGeometry& geometry);
ImageView guideView(const SGuideFilterInfo& info);
OutputView outputView(const SGuideFilterInfo& info, const FilterGeometry& geometry);
FilterImages ruleImages(const SGuideFilterInfo& info, const FilterGeometry& geometry);

}  // namespace guide_pipeline
}  // namespace velmora
