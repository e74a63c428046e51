/*
 * Turns the caller's C records into one ImageRequest, refusing the first wrong argument with a
 * message that names it. Images are rewritten as one-plane frames, so both kinds of call share a
 * single path: each frame is checked alone in the order input, guide, output, then the output's
 * size, the options and the channels, and only then are geometry and views filled in. The
 * structSize of a frame or options record decides which of its fields may be read. The views
 * borrow the caller's pixel pointers, so that memory must stay valid for as long as the request is
 * used. The texture limit is checked separately because it depends on the GL context.
 */
#include "algorithm/guide_filter/pipeline/image_request.h"

#include <cmath>
#include <cstddef>
#include <string>

#include "algorithm/guide_filter/formats/yuv_matrix.h"
#include "common/last_error.h"

namespace velmora {
namespace guide_pipeline {
namespace {

// The shortest options record: structSize and eps (the first extended calls' record).
constexpr size_t kOptionsBytesRead = offsetof(GuideFilterGpuOptions, eps) + sizeof(float);

// True when a record of `structSize` bytes holds the whole field at `offset`.
bool holds(int structSize, size_t offset, size_t size) {
    // A field of 4 bytes at offset 8 needs a structSize of at least 12. A negative size would turn
    // into a huge unsigned one and pass, so checkOptions and checkFrame refuse negatives before a
    // record's size is relied on.
    return static_cast<size_t>(structSize) >= offset + size;
}

// Writes `chosen` only for a known model; an unknown value leaves it as it was.
int checkModel(const char* entry, int model, FilterModel* chosen) {
    switch (model) {
        case GUIDE_FILTER_GPU_MODEL_PER_CHANNEL: *chosen = FilterModel::kPerChannel; return 0;
        case GUIDE_FILTER_GPU_MODEL_COLOR: *chosen = FilterModel::kColour; return 0;
        case GUIDE_FILTER_GPU_MODEL_BILATERAL_GRID: *chosen = FilterModel::kBilateralGrid; return 0;
        default:
            VELMORA_FAIL("%s: options.model %d is not GUIDE_FILTER_GPU_MODEL_PER_CHANNEL, "
                         "_COLOR or _BILATERAL_GRID", entry, model);
            return kInvalidArgument;
    }
}

int checkRadius(const char* entry, int radius) {
    if (radius >= 0 && radius <= kMaxBoxRadius) return 0;
    VELMORA_FAIL("%s: options.radius %d is outside 0 to %d", entry, radius, kMaxBoxRadius);
    return kInvalidArgument;
}

// A grid field: 0 (its default) or within min..max.
int checkGridField(const char* entry, const char* name, int value, int min, int max) {
    if (value == 0 || (value >= min && value <= max)) return 0;
    VELMORA_FAIL("%s: options.%s %d is outside %d to %d (0: the default)", entry, name, value, min,
                 max);
    return kInvalidArgument;
}

// The bilateral grid's fields, where the record holds them.
int checkGrid(const char* entry, const GuideFilterGpuOptions& options, FilterOptions* chosen) {
    // Each field is looked for on its own, so a record that ends after gridCell keeps the defaults
    // of the other two. Accepted fields are stored as they are met, which means `chosen` may be
    // partly filled when a later one is refused.
    const int size = options.structSize;
    if (holds(size, offsetof(GuideFilterGpuOptions, gridCell), sizeof(int))) {
        const int status =
            checkGridField(entry, "gridCell", options.gridCell, kMinGridCell, kMaxGridCell);
        if (status != 0) return status;
        chosen->gridCell = options.gridCell;
    }
    if (holds(size, offsetof(GuideFilterGpuOptions, gridBins), sizeof(int))) {
        const int status =
            checkGridField(entry, "gridBins", options.gridBins, kMinGridBins, kMaxGridBins);
        if (status != 0) return status;
        chosen->gridBins = options.gridBins;
    }
    if (holds(size, offsetof(GuideFilterGpuOptions, smoothness), sizeof(float))) {
        const float smoothness = options.smoothness;
        // The finite test is needed besides the comparison: NaN < 0 is false, so a NaN would
        // otherwise get through.
        if (!std::isfinite(smoothness) || smoothness < 0.0f) {
            VELMORA_FAIL("%s: options.smoothness %g is not a finite value above 0 (0: the default)",
                         entry, static_cast<double>(smoothness));
            return kInvalidArgument;
        }
        chosen->smoothness = smoothness;
    }
    return 0;
}

// The fields a call reads of every frame: up to its planes.
constexpr size_t kFrameBytesRead = offsetof(GuideFilterGpuFrame, colorSpace);
// A YUV frame's besides: its colour space and range.
constexpr size_t kYuvFrameBytesRead = offsetof(GuideFilterGpuFrame, range) + sizeof(int);

// "GUIDE_FILTER_GPU_RGB8, _RGBA8 or _BGRA8": every format, by the table.
const std::string& formatNames() {
    // Built on first use and kept for the life of the program, so the c_str() put into a message
    // stays valid.
    static const std::string names = [] {
        const std::string prefix = "GUIDE_FILTER_GPU";
        std::string text;
        for (int i = 0; i < pixelFormatCount(); ++i) {
            const std::string name = pixelFormatAt(i).name;
            if (i > 0) text += i + 1 == pixelFormatCount() ? " or " : ", ";
            // Later names lose the shared prefix, so GUIDE_FILTER_GPU_RGBA8 is listed as _RGBA8.
            // The cut is made by length, and substr throws for a name shorter than the 16
            // characters of the prefix.
            text += i == 0 ? name : name.substr(prefix.size());
        }
        return text;
    }();
    return names;
}

// How the refusals name a field: an image's own ("input.data") or a frame
// plane's ("input.planes[0].data").
struct FieldNames {
    const char* image;
    bool fromImage;
    // The plane number is ignored for an image, whose caller knows no planes: plane 0 is then
    // "input.data" rather than "input.planes[0].data".
    std::string of(int plane, const char* field) const {
        if (fromImage) return std::string(image) + "." + field;
        return std::string(image) + ".planes[" + std::to_string(plane) + "]." + field;
    }
};

// Checks planes against the format's table entry. It relies on checkFrame having refused a null
// first plane and a size below 1, and on checkYuvLayout having limited the pixel strides of a YUV
// frame.
int checkPlanes(const char* entry, const FieldNames& names, const GuideFilterGpuFrame& frame,
                const PixelFormat& format) {
    // A pointer in a plane the format lacks is refused rather than ignored, since it suggests that
    // the pixelFormat and the planes do not belong together.
    for (int p = format.planeCount; p < kMaxPlanes; ++p) {
        if (frame.planes[p].data == nullptr) continue;
        VELMORA_FAIL("%s: %s is not null, but %s has %d plane%s", entry,
                     names.of(p, "data").c_str(), format.name, format.planeCount,
                     format.planeCount == 1 ? "" : "s");
        return kInvalidArgument;
    }
    for (int p = 0; p < format.planeCount; ++p) {
        const GuideFilterGpuPlane& plane = frame.planes[p];
        const PlaneFormat& own = format.planes[p];
        if (p > 0 && plane.data == nullptr) {
            VELMORA_FAIL("%s: %s is null", entry, names.of(p, "data").c_str());
            return kInvalidArgument;
        }
        // Packed formats must have their pixels side by side; only YUV planes may have gaps
        // between samples.
        if (!format.yuv && plane.pixelStride != 0 && plane.pixelStride != own.bytesPerPixel) {
            VELMORA_FAIL("%s: %s %d is not 0 or the %d bytes of a %s pixel", entry,
                         names.of(p, "pixelStride").c_str(), plane.pixelStride,
                         own.bytesPerPixel, format.name);
            return kInvalidArgument;
        }
        const int pixelStride = plane.pixelStride != 0 ? plane.pixelStride : own.bytesPerPixel;
        // The last pixel counts with its own bytes only, not a whole stride: 5 one-byte samples
        // with pixelStride 2 need 4 * 2 + 1 = 9 bytes, not 10. The product is taken in 64 bits so
        // that a large width cannot overflow an int.
        const long long rowBytes =
            static_cast<long long>(planeSize(own, frame.width) - 1) * pixelStride +
            own.bytesPerPixel;
        if (plane.rowStride < rowBytes) {
            VELMORA_FAIL("%s: %s %d is below its %lld bytes of pixels a row", entry,
                         names.of(p, "rowStride").c_str(), plane.rowStride, rowBytes);
            return kInvalidArgument;
        }
    }
    return 0;
}

// The bytes a chroma plane spans, from its pointer.
long long chromaSpan(const GuideFilterGpuFrame& frame, int pixelStride) {
    const long long rows = planeSize(1, frame.height), columns = planeSize(1, frame.width);
    // The last row counts only up to its last sample. With 3 rows of 4 samples, rowStride 8 and
    // pixelStride 1 the span is 2 * 8 + 3 * 1 + 1 = 20 bytes. The strides of plane 1 serve for
    // both chroma planes, which checkYuvLayout has already found equal.
    return (rows - 1) * frame.planes[1].rowStride + (columns - 1) * pixelStride + 1;
}

// A YUV 4:2:0 frame's layout: Y a byte a pixel; U and V with one row stride
// and one pixel stride, planar (apart) or interleaved (one byte apart); a
// known colour space and range. The planes' presence and row lengths are
// checkPlanes'.
int checkYuvLayout(const char* entry, const FieldNames& names, const GuideFilterGpuFrame& frame) {
    const GuideFilterGpuPlane& y = frame.planes[0];
    const GuideFilterGpuPlane& u = frame.planes[1];
    const GuideFilterGpuPlane& v = frame.planes[2];
    if (y.pixelStride != 0 && y.pixelStride != 1) {
        VELMORA_FAIL("%s: %s %d is not 0 or 1", entry, names.of(0, "pixelStride").c_str(),
                     y.pixelStride);
        return kInvalidArgument;
    }
    // Zero stands for 1 here, so interleaved chroma has to state its pixelStride of 2.
    const int chromaStride = u.pixelStride == 0 ? 1 : u.pixelStride;
    if (chromaStride != 1 && chromaStride != 2) {
        VELMORA_FAIL("%s: %s %d is not 1 or 2", entry, names.of(1, "pixelStride").c_str(),
                     u.pixelStride);
        return kInvalidArgument;
    }
    // V's zero is read as 1 as well, so 0 in one plane and 1 in the other count as equal.
    if (v.rowStride != u.rowStride || (v.pixelStride == 0 ? 1 : v.pixelStride) != chromaStride) {
        VELMORA_FAIL("%s: %s %d and pixelStride %d differ from planes[1]'s %d and %d", entry,
                     names.of(2, "rowStride").c_str(), v.rowStride, v.pixelStride, u.rowStride,
                     u.pixelStride);
        return kInvalidArgument;
    }
    if (u.data == nullptr || v.data == nullptr) return 0;  // refused by checkPlanes
    const auto* uBytes = static_cast<const char*>(u.data);
    const auto* vBytes = static_cast<const char*>(v.data);
    // The distance is taken without regard to order, because V may lie before U in memory.
    const long long apart = vBytes > uBytes ? vBytes - uBytes : uBytes - vBytes;
    // Interleaved samples alternate byte by byte: with U at address 100, V has to begin at 101 or
    // at 99.
    if (chromaStride == 2 && apart != 1) {
        VELMORA_FAIL("%s: %s and planes[2] are interleaved (pixelStride 2) but %lld bytes apart, "
                     "not 1", entry, names.of(1, "data").c_str(), apart);
        return kInvalidArgument;
    }
    // Both planes span the same number of bytes, so the lower one ends before the higher begins
    // exactly when they are at least a span apart: for a span of 20, a distance of 20 passes and
    // 19 is refused.
    if (chromaStride == 1 && apart < chromaSpan(frame, 1)) {
        VELMORA_FAIL("%s: %s and planes[2] overlap (planar chroma %lld bytes apart, each spans "
                     "%lld)", entry, names.of(1, "data").c_str(), apart, chromaSpan(frame, 1));
        return kInvalidArgument;
    }
    // The colour space and range may be read here because checkFrame has confirmed that a YUV
    // frame's record is long enough to hold them.
    if (!knownColorSpace(frame.colorSpace)) {
        VELMORA_FAIL("%s: %s.colorSpace %d is not GUIDE_FILTER_GPU_COLOR_SPACE_BT601, _BT709 or "
                     "_BT2020", entry, names.image, frame.colorSpace);
        return kInvalidArgument;
    }
    if (!knownRange(frame.range)) {
        VELMORA_FAIL("%s: %s.range %d is not GUIDE_FILTER_GPU_RANGE_LIMITED or _FULL", entry,
                     names.image, frame.range);
        return kInvalidArgument;
    }
    return 0;
}

// One frame on its own: present, all the fields read, positive size, known
// format, planes as the format has them.
int checkFrame(const char* entry, const FieldNames& names, const GuideFilterGpuFrame* frame,
               const PixelFormat** format) {
    // The order of these checks matters: the pointer first, then structSize, and only then the
    // fields that structSize covers. `format` is set on the way and is not null when 0 is
    // returned.
    if (frame == nullptr) {
        VELMORA_FAIL("%s: %s is null", entry, names.image);
        return kInvalidArgument;
    }
    if (frame->structSize < 0 || !holds(frame->structSize, 0, kFrameBytesRead)) {
        VELMORA_FAIL("%s: %s.structSize %d is below the %zu bytes read", entry, names.image,
                     frame->structSize, kFrameBytesRead);
        return kInvalidArgument;
    }
    if (frame->planes[0].data == nullptr) {
        VELMORA_FAIL("%s: %s is null", entry, names.of(0, "data").c_str());
        return kInvalidArgument;
    }
    if (frame->width < 1 || frame->height < 1) {
        VELMORA_FAIL("%s: %s size %dx%d is not positive", entry, names.image, frame->width,
                     frame->height);
        return kInvalidArgument;
    }
    *format = pixelFormatOf(frame->pixelFormat);
    if (*format == nullptr) {
        VELMORA_FAIL("%s: %s.pixelFormat %d is not %s", entry, names.image, frame->pixelFormat,
                     formatNames().c_str());
        return kInvalidArgument;
    }
    // An image carries a single data pointer, so a format with several planes is refused here,
    // before the plane checks could complain of planes the caller has no way to give.
    if (names.fromImage && (*format)->planeCount > 1) {
        VELMORA_FAIL("%s: %s.pixelFormat %s has %d planes, which a GuideFilterGpuImage cannot "
                     "hold: pass a GuideFilterGpuFrame", entry, names.image, (*format)->name,
                     (*format)->planeCount);
        return kInvalidArgument;
    }
    // This second size test has to wait until the format is known, as only YUV frames need the
    // fields past the planes. It must come before checkYuvLayout, which reads them.
    if ((*format)->yuv && !holds(frame->structSize, 0, kYuvFrameBytesRead)) {
        VELMORA_FAIL("%s: %s.structSize %d is below the %zu bytes read of a %s frame", entry,
                     names.image, frame->structSize, kYuvFrameBytesRead, (*format)->name);
        return kInvalidArgument;
    }
    // A YUV frame's layout first: its strides decide the bytes a row needs.
    const int status = (*format)->yuv ? checkYuvLayout(entry, names, *frame) : 0;
    return status != 0 ? status : checkPlanes(entry, names, *frame, **format);
}

// Expects a frame that checkFrame has accepted. The view points at the caller's pixels and copies
// none of them.
ImageView viewOf(const GuideFilterGpuFrame& frame, const PixelFormat& format) {
    ImageView view;
    view.format = &format;
    view.width = frame.width;
    view.height = frame.height;
    // For other formats the record may end before these fields, so they are not read and the view
    // keeps its defaults.
    if (format.yuv) {
        view.colorSpace = frame.colorSpace;
        view.range = frame.range;
    }
    for (int p = 0; p < format.planeCount; ++p) {
        const GuideFilterGpuPlane& plane = frame.planes[p];
        // A pixelStride of 0 is replaced by the format's bytes per pixel, so users of the view
        // need not know that 0 has a meaning.
        view.planes[p] = {static_cast<const uint8_t*>(plane.data),
                          static_cast<size_t>(plane.rowStride),
                          plane.pixelStride != 0 ? plane.pixelStride
                                                 : format.planes[p].bytesPerPixel};
    }
    return view;
}

// Goes through viewOf so that input and output resolve strides in the same way.
OutputView outputViewOf(const GuideFilterGpuFrame& frame, const PixelFormat& format) {
    const ImageView view = viewOf(frame, format);
    OutputView output;
    output.format = &format;
    output.width = frame.width;
    output.height = frame.height;
    output.colorSpace = view.colorSpace;
    output.range = view.range;
    for (int p = 0; p < format.planeCount; ++p)
        output.planes[p] = {const_cast<uint8_t*>(view.planes[p].pixels), view.planes[p].stride,
                            view.planes[p].pixelStride};
    return output;
}

// The output has the guide's channels; the bilateral grid slices three.
int checkChannels(const char* entry, const PixelFormat* const formats[3],
                  const FilterOptions& options) {
    // The formats come in the order input, guide, output, as requestFromFrames fills them.
    const PixelFormat& input = *formats[0];
    const PixelFormat& guide = *formats[1];
    const PixelFormat& output = *formats[2];
    if (output.channels != guide.channels) {
        VELMORA_FAIL("%s: output.pixelFormat %s has %d channel%s, the guide's %s %d", entry,
                     output.name, output.channels, output.channels == 1 ? "" : "s", guide.name,
                     guide.channels);
        return kInvalidArgument;
    }
    // The input and the guide must both pass; when both have one channel, the message names the
    // input's format.
    if (options.model == FilterModel::kBilateralGrid && (input.channels == 1 || guide.channels == 1)) {
        VELMORA_FAIL("%s: the bilateral grid takes three-channel images, not %s", entry,
                     input.channels == 1 ? input.name : guide.name);
        return kInvalidArgument;
    }
    return 0;
}

// The three frames of a call, checked in order, into `request`.
int requestFromFrames(const char* entry, const GuideFilterGpuFrame* const frames[3], bool fromImages,
                      const GuideFilterGpuOptions* options, ImageRequest* request) {
    static const char* const kNames[3] = {"input", "guide", "output"};
    const PixelFormat* formats[3] = {};
    // Stops at the first frame refused, so a call with several faults reports the input's before
    // the guide's and the guide's before the output's.
    for (int i = 0; i < 3; ++i) {
        const int status = checkFrame(entry, {kNames[i], fromImages}, frames[i], &formats[i]);
        if (status != 0) return status;
    }
    const GuideFilterGpuFrame& input = *frames[0];
    const GuideFilterGpuFrame& guide = *frames[1];
    const GuideFilterGpuFrame& output = *frames[2];
    // Each check runs only if the ones before it passed. checkChannels comes last because it needs
    // the model that checkOptions stores. Until all have passed, only the options of `request` are
    // written.
    int status = checkOutputSize(entry, {input.width, input.height}, {output.width, output.height});
    if (status == 0) status = checkOptions(entry, options, &request->options);
    if (status == 0) status = checkChannels(entry, formats, request->options);
    if (status != 0) return status;

    // The guide's size becomes the small size of the geometry, the one the input is brought down
    // to.
    request->geometry = geometryOf(input.width, input.height, guide.width, guide.height);
    request->geometry.exactAreaFallback = true;
    request->geometry.inputChannels = formats[0]->channels;
    request->geometry.outputChannels = formats[2]->channels;
    // The frame's colour space where it has one (the image record has none).
    if (!fromImages && holds(input.structSize, 0, kYuvFrameBytesRead))
        request->geometry.inputColorSpace = input.colorSpace;
    request->images.input = viewOf(input, *formats[0]);
    request->images.guide = viewOf(guide, *formats[1]);
    OutputView& view = request->images.output;
    view = outputViewOf(output, *formats[2]);
    // When both formats have alpha, the output view also points at the input's first plane, as the
    // source of the alpha values. That works pixel for pixel because checkOutputSize has found the
    // two sizes equal.
    if (formats[2]->alpha && formats[0]->alpha) {
        view.alphaPixels = request->images.input.planes[0].pixels;
        view.alphaStride = request->images.input.planes[0].stride;
    }
    return 0;
}

// An image as the one-plane frame it is; null stays null.
const GuideFilterGpuFrame* frameOf(const GuideFilterGpuImage* image, GuideFilterGpuFrame* frame) {
    // Null is passed on so that checkFrame refuses it under the argument's name.
    if (image == nullptr) return nullptr;
    *frame = GuideFilterGpuFrame{};
    // The full size lets the frame through the structSize checks. Its colour space and range are
    // merely zero, and requestFromFrames does not take the input's colour space from a frame made
    // this way.
    frame->structSize = sizeof(GuideFilterGpuFrame);
    frame->width = image->width;
    frame->height = image->height;
    frame->pixelFormat = image->pixelFormat;
    // The pixelStride of 0 stands for tightly packed pixels of the image's format.
    frame->planes[0] = {image->data, image->rowStride, 0};
    return frame;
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
    // Either axis alone is enough to refuse: for an input of 640x480 a guide of 320x481 is too
    // large, while one of 640x480 passes.
    if (guide.width > input.width || guide.height > input.height) {
        VELMORA_FAIL("%s: guide size %dx%d is larger than the input's %dx%d", entry, guide.width,
                     guide.height, input.width, input.height);
        return kInvalidArgument;
    }
    return 0;
}

int checkOptions(const char* entry, const GuideFilterGpuOptions* options, FilterOptions* chosen) {
    *chosen = FilterOptions();
    // The defaults were written just before, so null options leave a complete set behind.
    if (options == nullptr) return 0;
    const int size = options->structSize;
    if (size < 0 || !holds(size, 0, kOptionsBytesRead)) {
        VELMORA_FAIL("%s: options.structSize %d is below the %zu bytes read", entry, size,
                     kOptionsBytesRead);
        return kInvalidArgument;
    }
    // The model is read before the rest because it decides which fields are checked at all. A
    // record too short to hold it keeps the default model.
    if (holds(size, offsetof(GuideFilterGpuOptions, model), sizeof(int))) {
        const int status = checkModel(entry, options->model, &chosen->model);
        if (status != 0) return status;
    }
    // The bilateral grid reads neither eps nor radius.
    if (chosen->model == FilterModel::kBilateralGrid) return checkGrid(entry, *options, chosen);
    // As with the smoothness, NaN passes a plain comparison with 0 and needs the finite test.
    if (!std::isfinite(options->eps) || options->eps < 0.0f) {
        VELMORA_FAIL("%s: options.eps %g is not a finite value of 0 or more", entry,
                     static_cast<double>(options->eps));
        return kInvalidArgument;
    }
    chosen->eps = options->eps;
    if (holds(size, offsetof(GuideFilterGpuOptions, radius), sizeof(int))) {
        const int status = checkRadius(entry, options->radius);
        if (status != 0) return status;
        chosen->radius = options->radius;
    }
    // An eps of 0 is let through as the request for the default, and the per-channel model has no
    // lower bound of this kind.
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
    // These frames live only during this call. That is enough, because the request takes over
    // their sizes, strides and pixel pointers and keeps no pointer to a frame.
    GuideFilterGpuFrame held[3];
    const GuideFilterGpuFrame* const frames[3] = {frameOf(input, &held[0]),
                                                  frameOf(guide, &held[1]),
                                                  frameOf(output, &held[2])};
    return requestFromFrames(entry, frames, true, options, request);
}

int makeFrameRequest(const char* entry, const GuideFilterGpuFrame* input,
                     const GuideFilterGpuFrame* guide, const GuideFilterGpuFrame* output,
                     const GuideFilterGpuOptions* options, ImageRequest* request) {
    const GuideFilterGpuFrame* const frames[3] = {input, guide, output};
    // Passing false makes the messages name planes, as in "guide.planes[1].data", and allows the
    // input's colour space to be read.
    return requestFromFrames(entry, frames, false, options, request);
}

int checkTextureLimit(const char* entry, const ImageRequest& request, int maxSide) {
    const FilterGeometry& g = request.geometry;
    const struct {
        const char* name;
        int width;
        int height;
    } images[] = {{"input", g.srcWidth, g.srcHeight}, {"guide", g.smallWidth, g.smallHeight}};
    // The output needs no entry of its own, since its size was found equal to the input's when the
    // request was made. Each side is tested singly: with a limit of 4096, an input of 4097x10 is
    // refused.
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
