/*
 * Packs the flat parameters of a filter call into a request, checks it, and describes its three
 * RGB8 buffers as views for the pipeline. validateRequest belongs before the geometry and the
 * views, which use pointers and sizes without a check of their own. The derived geometry then
 * gives the input and output views their size and row alignment, while the guide view takes its
 * size from the request. No pixels are copied here: the views point into the caller's buffers,
 * which must outlive them.
 */
#include "algorithm/guide_filter/pipeline/filter_request.h"

#include "algorithm/velmora_gpu_image.h"
#include "common/last_error.h"

namespace velmora {
namespace guide_pipeline {
namespace {

// Fixed fields of every request; the library reads none of the reserved ones.
constexpr int kReserved0 = 3;
constexpr int kReserved1[4] = {3, 0, 0, 3};
constexpr int kReserved2 = 8;

}  // namespace

// Heights come before widths here, the reverse of geometryOf's order; all four are ints, so a
// swapped pair compiles silently.
SGuideFilterInfo makeRequest(const unsigned char* input, const unsigned char* guide,
                             unsigned char* output, int srcHeight, int srcWidth, int smallHeight,
                             int smallWidth, float eps) {
    SGuideFilterInfo info{};
    info.smallWidth = smallWidth;
    info.smallHeight = smallHeight;
    info.reserved0 = kReserved0;
    info.srcWidth = srcWidth;
    info.srcHeight = srcHeight;
    for (int i = 0; i < 4; ++i) info.reserved1[i] = kReserved1[i];
    info.reserved2 = kReserved2;
    info.eps = eps;
    info.guide = guide;
    info.input = input;
    info.output = output;
    return info;
}

// Stops at the first failure, buffers before sizes, so one message is recorded even when several
// fields are bad.
int validateRequest(const SGuideFilterInfo& info, int maxSide) {
    const struct {
        const char* name;
        const void* pixels;
    } buffers[] = {{"input", info.input}, {"guide", info.guide}, {"output", info.output}};
    for (const auto& buffer : buffers) {
        if (buffer.pixels == nullptr) {
            VELMORA_FAIL("test velmora guide filter refused a null %s buffer", buffer.name);
            return kPipelineFailed;
        }
    }
    const struct {
        const char* name;
        int value;
    } sizes[] = {{"srcWidth", info.srcWidth},
                 {"srcHeight", info.srcHeight},
                 {"smallWidth", info.smallWidth},
                 {"smallHeight", info.smallHeight}};
    for (const auto& size : sizes) {
        // Both ends are allowed: with maxSide 4096, 1 and 4096 pass, while 0, -1 and 4097 are
        // refused.
        if (!fitsTextureSide(size.value, maxSide)) {
            // -11, not -16: guideFilterGpu has kept its two statuses, 0 and -11.
            VELMORA_FAIL("test velmora guide filter refused %s %d, outside 1 to %d", size.name,
                         size.value, maxSide);
            return kPipelineFailed;
        }
    }
    return 0;
}

bool fitsTextureSide(int side, int maxSide) { return side >= 1 && side <= maxSide; }

FilterGeometry deriveGeometry(const SGuideFilterInfo& info) {
    return geometryOf(info.srcWidth, info.srcHeight, info.smallWidth, info.smallHeight);
}

namespace {

// RGB8 rows of guideFilterGpu's row rule.
ImageView ruleView(const uint8_t* pixels, int width, int height, int alignment) {
    ImageView view;
    view.format = pixelFormatOf(GUIDE_FILTER_GPU_RGB8);
    view.width = width;
    view.height = height;
    // The pitch follows from width and alignment, so the caller's rows must already be padded by
    // that same rule.
    view.planes[0] = {pixels, rgbRowPitch(width, alignment), 3};
    view.alignment = alignment;
    return view;
}

}  // namespace

ImageView inputView(const SGuideFilterInfo& info, const FilterGeometry& g) {
    return ruleView(info.input, g.srcWidth, g.srcHeight, g.alignment);
}

// The guide's rows keep a fixed alignment, whatever the geometry chose for the full-size images.
ImageView guideView(const SGuideFilterInfo& info) {
    return ruleView(info.guide, info.smallWidth, info.smallHeight, kGuideRowAlignment);
}

OutputView outputView(const SGuideFilterInfo& info, const FilterGeometry& g) {
    OutputView view;
    view.format = pixelFormatOf(GUIDE_FILTER_GPU_RGB8);
    view.planes[0] = {info.output, rgbRowPitch(g.srcWidth, g.alignment), 3};
    view.width = g.srcWidth;
    view.height = g.srcHeight;
    view.alignment = g.alignment;
    return view;
}

FilterImages ruleImages(const SGuideFilterInfo& info, const FilterGeometry& g) {
    return {inputView(info, g), guideView(info), outputView(info, g)};
}

}  // namespace guide_pipeline
}  // namespace velmora
