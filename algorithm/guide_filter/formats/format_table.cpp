// The caller formats, one line each: the records of this folder's files.

#include "algorithm/guide_filter/formats/image_views.h"
#include "algorithm/guide_filter/formats/pixel_format.h"
#include "algorithm/velmora_gpu_image.h"

namespace velmora {
namespace guide_pipeline {

// These need extern, since a const at namespace scope is otherwise local to its file, and must
// stay outside the unnamed namespace to name the other files' records.
extern const PixelFormat kRgb8Format;
extern const PixelFormat kRgba8Format;
extern const PixelFormat kBgra8Format;
extern const PixelFormat kYuv420Format;
extern const PixelFormat kR8Format;
extern const PixelFormat kR16Format;
extern const PixelFormat kR16fFormat;
extern const PixelFormat kR32fFormat;

namespace {

const PixelFormat* const kFormats[] = {
    &kRgb8Format,
    &kRgba8Format,
    &kBgra8Format,
    &kYuv420Format,
    &kR8Format,
    &kR16Format,
    &kR16fFormat,
    &kR32fFormat,
};
constexpr int kFormatCount = static_cast<int>(sizeof(kFormats) / sizeof(kFormats[0]));

}  // namespace

// Gives null for an unknown id, so callers must test the result.
const PixelFormat* pixelFormatOf(int id) {
    for (const PixelFormat* format : kFormats)
        if (format->id == id) return format;
    return nullptr;
}

// A YUV420 form depends on the image itself, others on the record alone. The image's format must
// not be null.
const InputForm* inputFormOf(const ImageView& image) {
    return image.format->id == GUIDE_FILTER_GPU_YUV420 ? yuv420InputFormOf(image)
                                                        : image.format->input;
}

int pixelFormatCount() { return kFormatCount; }

// No range check: index must lie from 0 to pixelFormatCount() - 1.
const PixelFormat& pixelFormatAt(int index) { return *kFormats[index]; }

}  // namespace guide_pipeline
}  // namespace velmora
