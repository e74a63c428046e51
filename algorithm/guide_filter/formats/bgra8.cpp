// GUIDE_FILTER_GPU_BGRA8: four bytes a pixel, B, G, R, A. RGBA8 with red and
// blue exchanged: staged into RGBA8 texels on the way up, stored swizzled by
// the compute combine, so that the session's read-back stays a copy of rows.

#include "algorithm/guide_filter/formats/image_views.h"
#include "algorithm/guide_filter/rows/row_convert.h"
#include "algorithm/velmora_gpu_image.h"

namespace velmora {
namespace guide_pipeline {
namespace {

constexpr int kRgbaBytes = 4;

void toRgbaRow(const ImageView& image, int y, uint8_t* texels) {
    rows::swapRedBlueRow(image.planes[0].row(y), texels, image.width);
}

void fromRgbaRows(const uint8_t* rgba, size_t pitch, const OutputView& output, int first,
                  int count) {
    for (int i = 0; i < count; ++i)
        rows::swapRedBlueRow(rgba + i * pitch, output.planes[0].row(first + i), output.width);
}

constexpr TexelFormat kRgba8Texel = {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, kRgbaBytes};

const ResultForm kBgraResult = {
    "BGRA8 texels, the input's alpha",
    {0, 0, kRgba8Texel, texelsAsWide, RowUpload::kStraight},
    "layout (rgba8, binding = 0) writeonly uniform highp image2D resultImage;\n",
    "vec4(colours[i].bgr, alphas[i])",
    nullptr,
    false,
    true,
};

}  // namespace

// The input is held as RGBA8 texels: the swap happens as its rows are staged.
extern const PixelFormat kBgra8Format = {
    GUIDE_FILTER_GPU_BGRA8, "GUIDE_FILTER_GPU_BGRA8", 3, true, false, 1, {{kRgbaBytes, 0}},
    nullptr, toRgbaRow, fromRgbaRows, nullptr, &kRgbaTexelsInput, &kBgraResult,
};

}  // namespace guide_pipeline
}  // namespace velmora
