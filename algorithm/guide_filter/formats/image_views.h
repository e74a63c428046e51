#pragma once

// The caller's images of one run as the stages see them: a format record and
// its planes, each a pointer, a row stride and a pixel stride. Value types
// shared by the requests, the transfers and the pipeline. Internal to the
// library.

#include <cstddef>
#include <cstdint>

#include "algorithm/guide_filter/formats/pixel_format.h"

namespace velmora {
namespace guide_pipeline {

// A plane of the caller's: rows `stride` bytes apart, pixels `pixelStride`
// bytes apart (the format's own, the only one a packed format takes).
template <typename Byte>
struct Plane {
    Byte* pixels = nullptr;
    size_t stride = 0;
    int pixelStride = 0;
    Byte* row(int y) const { return pixels + static_cast<size_t>(y) * stride; }
};

// A caller image: `height` rows of `width` pixels of `format`. `alignment` is
// the pixel-store alignment tried first for such rows (the row rule of
// guideFilterGpu gives it; the direct GL transfers hand it to the driver when
// it describes the rows).
struct ImageView {
    const PixelFormat* format = nullptr;
    int width = 0;
    int height = 0;
    Plane<const uint8_t> planes[kMaxPlanes];
    int alignment = 4;
    int colorSpace = 0;  // of a YUV format: GUIDE_FILTER_GPU_COLOR_SPACE_*
    int range = 0;       // GUIDE_FILTER_GPU_RANGE_*
};
struct OutputView {
    const PixelFormat* format = nullptr;
    int width = 0;
    int height = 0;
    Plane<uint8_t> planes[kMaxPlanes];
    int alignment = 4;
    int colorSpace = 0;  // of a YUV format, as ImageView's
    int range = 0;
    // Four-channel outputs take their alpha from here (the input, of the same
    // size, with an alpha channel); null: alpha 255.
    const uint8_t* alphaPixels = nullptr;
    size_t alphaStride = 0;
};

// The three images of one run.
struct FilterImages {
    ImageView input;
    ImageView guide;
    OutputView output;
};

}  // namespace guide_pipeline
}  // namespace velmora
