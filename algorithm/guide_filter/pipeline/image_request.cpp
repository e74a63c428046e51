#include "algorithm/guide_filter/pipeline/image_request.h"

#include <cmath>
#include <cstddef>

#include "common/last_error.h"

namespace velmora {
namespace guide_pipeline {
namespace {

// The shortest options record: structSize and eps (the first extended calls' record).
constexpr size_t kOptionsBytesRead = offsetof(GuideFilterGpuOptions, eps) + sizeof(float);

// True when a record of `structSize` bytes holds the whole field at `offset`.
bool holds(int structSize, size_t offset, size_t size) {
    return static_cast<size_t>(structSize) >= offset + size;
}

int checkModel(const char* entry, int model, FilterModel* chosen) {
    switch (model) {
        case GUIDE_FILTER_GPU_MODEL_PER_CHANNEL: *chosen = FilterModel::kPerChannel; return 0;
        case GUIDE_FILTER_GPU_MODEL_COLOR: *chosen = FilterModel::kColour; return 0;
        default:
            VELMORA_FAIL("%s: options.model %d is not GUIDE_FILTER_GPU_MODEL_PER_CHANNEL or "
                         "_COLOR", entry, model);
            return kInvalidArgument;
    }
}

int checkRadius(const char* entry, int radius) {
    if (radius >= 0 && radius <= kMaxBoxRadius) return 0;
    VELMORA_FAIL("%s: options.radius %d is outside 0 to %d", entry, radius, kMaxBoxRadius);
    return kInvalidArgument;
}

bool layoutOf(int pixelFormat, PixelLayout* layout) {
    switch (pixelFormat) {
        case GUIDE_FILTER_GPU_RGB8: *layout = PixelLayout::kRgb8; return true;
        case GUIDE_FILTER_GPU_RGBA8: *layout = PixelLayout::kRgba8; return true;
        case GUIDE_FILTER_GPU_BGRA8: *layout = PixelLayout::kBgra8; return true;
        default: return false;
    }
}

// One image on its own: present, positive size, known format, rows long
// enough for their pixels.
int checkImage(const char* entry, const char* name, const GuideFilterGpuImage* image,
               PixelLayout* layout) {
    if (image == nullptr) {
        VELMORA_FAIL("%s: %s is null", entry, name);
        return kInvalidArgument;
    }
    if (image->data == nullptr) {
        VELMORA_FAIL("%s: %s.data is null", entry, name);
        return kInvalidArgument;
    }
    if (image->width < 1 || image->height < 1) {
        VELMORA_FAIL("%s: %s size %dx%d is not positive", entry, name, image->width,
                     image->height);
        return kInvalidArgument;
    }
    if (!layoutOf(image->pixelFormat, layout)) {
        VELMORA_FAIL("%s: %s.pixelFormat %d is not GUIDE_FILTER_GPU_RGB8, _RGBA8 or _BGRA8",
                     entry, name, image->pixelFormat);
        return kInvalidArgument;
    }
    const long long rowBytes = static_cast<long long>(image->width) * bytesPerPixel(*layout);
    if (image->rowStride < rowBytes) {
        VELMORA_FAIL("%s: %s.rowStride %d is below its %lld bytes of pixels a row", entry, name,
                     image->rowStride, rowBytes);
        return kInvalidArgument;
    }
    return 0;
}

ImageView viewOf(const GuideFilterGpuImage& image, PixelLayout layout) {
    ImageView view;
    view.pixels = static_cast<const uint8_t*>(image.data);
    view.width = image.width;
    view.height = image.height;
    view.stride = static_cast<size_t>(image.rowStride);
    view.layout = layout;
    return view;
}

}  // namespace

int checkOutputSize(const char* entry, const ImageSize& input, const ImageSize& output) {
    if (output.width != input.width || output.height != input.height) {
        VELMORA_FAIL("%s: output size %dx%d differs from the input's %dx%d", entry, output.width,
                     output.height, input.width, input.height);
        return kInvalidArgument;
    }
    return 0;
}

int checkGuideFits(const char* entry, const ImageSize& input, const ImageSize& guide) {
    if (guide.width > input.width || guide.height > input.height) {
        VELMORA_FAIL("%s: guide size %dx%d is larger than the input's %dx%d", entry, guide.width,
                     guide.height, input.width, input.height);
        return kInvalidArgument;
    }
    return 0;
}

int checkOptions(const char* entry, const GuideFilterGpuOptions* options, FilterOptions* chosen) {
    *chosen = FilterOptions();
    if (options == nullptr) return 0;
    const int size = options->structSize;
    if (size < 0 || !holds(size, 0, kOptionsBytesRead)) {
        VELMORA_FAIL("%s: options.structSize %d is below the %zu bytes read", entry, size,
                     kOptionsBytesRead);
        return kInvalidArgument;
    }
    if (!std::isfinite(options->eps) || options->eps < 0.0f) {
        VELMORA_FAIL("%s: options.eps %g is not a finite value of 0 or more", entry,
                     static_cast<double>(options->eps));
        return kInvalidArgument;
    }
    chosen->eps = options->eps;
    if (holds(size, offsetof(GuideFilterGpuOptions, model), sizeof(int))) {
        const int status = checkModel(entry, options->model, &chosen->model);
        if (status != 0) return status;
    }
    if (holds(size, offsetof(GuideFilterGpuOptions, radius), sizeof(int))) {
        const int status = checkRadius(entry, options->radius);
        if (status != 0) return status;
        chosen->radius = options->radius;
    }
    if (chosen->model == FilterModel::kColour && chosen->eps != 0.0f && chosen->eps < kMinColourEps) {
        VELMORA_FAIL("%s: options.eps %g is below %g, the smallest the colour model takes (0: its "
                     "default, 1)", entry, static_cast<double>(chosen->eps),
                     static_cast<double>(kMinColourEps));
        return kInvalidArgument;
    }
    return 0;
}

int makeImageRequest(const char* entry, const GuideFilterGpuImage* input,
                     const GuideFilterGpuImage* guide, const GuideFilterGpuImage* output,
                     const GuideFilterGpuOptions* options, ImageRequest* request) {
    PixelLayout inputLayout = PixelLayout::kRgb8;
    PixelLayout guideLayout = PixelLayout::kRgb8;
    PixelLayout outputLayout = PixelLayout::kRgb8;
    int status = checkImage(entry, "input", input, &inputLayout);
    if (status == 0) status = checkImage(entry, "guide", guide, &guideLayout);
    if (status == 0) status = checkImage(entry, "output", output, &outputLayout);
    if (status == 0)
        status = checkOutputSize(entry, {input->width, input->height},
                                 {output->width, output->height});
    if (status == 0) status = checkOptions(entry, options, &request->options);
    if (status != 0) return status;

    request->geometry = geometryOf(input->width, input->height, guide->width, guide->height);
    request->geometry.exactAreaFallback = true;
    request->images.input = viewOf(*input, inputLayout);
    request->images.guide = viewOf(*guide, guideLayout);
    OutputView& view = request->images.output;
    view.pixels = static_cast<uint8_t*>(output->data);
    view.width = output->width;
    view.height = output->height;
    view.stride = static_cast<size_t>(output->rowStride);
    view.layout = outputLayout;
    if (hasAlpha(outputLayout) && hasAlpha(inputLayout)) {
        view.alphaPixels = request->images.input.pixels;
        view.alphaStride = request->images.input.stride;
    }
    return 0;
}

int checkTextureLimit(const char* entry, const ImageRequest& request, int maxSide) {
    const FilterGeometry& g = request.geometry;
    const struct {
        const char* name;
        int width;
        int height;
    } images[] = {{"input", g.srcWidth, g.srcHeight}, {"guide", g.smallWidth, g.smallHeight}};
    for (const auto& image : images) {
        if (!fitsTextureSide(image.width, maxSide) || !fitsTextureSide(image.height, maxSide)) {
            VELMORA_FAIL("%s: %s size %dx%d is beyond GL_MAX_TEXTURE_SIZE %d", entry, image.name,
                         image.width, image.height, maxSide);
            return kInvalidArgument;
        }
    }
    return 0;
}

}  // namespace guide_pipeline
}  // namespace velmora
