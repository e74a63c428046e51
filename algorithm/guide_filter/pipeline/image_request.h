#pragma once

// The request of the extended entry points: images and frames with their own
// strides and pixel format, and the options, checked and turned into the views, geometry
// and eps of one run. Internal to the library (hidden symbols).

#include "algorithm/guide_filter/options/filter_options.h"
#include "algorithm/guide_filter/pipeline/filter_request.h"
#include "algorithm/guide_filter/transfer/image_transfer.h"
#include "algorithm/velmora_gpu_image.h"

namespace velmora {
namespace guide_pipeline {

struct ImageRequest {
    FilterGeometry geometry;  // allows the exact area downscale
    FilterImages images;
    FilterOptions options;
};

// Checks every argument that needs no context and fills `request`: 0, or
// kInvalidArgument with a record and the thread's last error naming the
// argument (prefixed by `entry`, the entry point's name).
int makeImageRequest(const char* entry, const GuideFilterGpuImage* input,
                     const GuideFilterGpuImage* guide, const GuideFilterGpuImage* output,
                     const GuideFilterGpuOptions* options, ImageRequest* request);

// The same for frames of planes (an image is the one-plane frame it
// describes, and is refused with the same texts).
int makeFrameRequest(const char* entry, const GuideFilterGpuFrame* input,
                     const GuideFilterGpuFrame* guide, const GuideFilterGpuFrame* output,
                     const GuideFilterGpuOptions* options, ImageRequest* request);

// The size rule of every frame: the output of the input's size. 0, or
// kInvalidArgument recorded as above. The guide may have any size, as
// guideFilterGpu's does: one that is not smaller than the input in both axes
// takes the bilinear copy path instead of the area downscale.
struct ImageSize {
    int width;
    int height;
};
int checkOutputSize(const char* entry, const ImageSize& input, const ImageSize& output);
// Texture frames' own rule besides: the guide at most the input's size in each
// axis. 0, or kInvalidArgument recorded as above.
int checkGuideFits(const char* entry, const ImageSize& input, const ImageSize& guide);
// Options may be null (the defaults); a record whose structSize stops before
// a field leaves that field's default. 0 or kInvalidArgument as above.
int checkOptions(const char* entry, const GuideFilterGpuOptions* options, FilterOptions* chosen);

// With the context current: every size within GL_MAX_TEXTURE_SIZE. 0 or
// kInvalidArgument, recorded as above.
int checkTextureLimit(const char* entry, const ImageRequest& request, int maxSide);


}  // namespace guide_pipeline
}  // namespace velmora
