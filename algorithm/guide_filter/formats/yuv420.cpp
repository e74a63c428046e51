// GUIDE_FILTER_GPU_YUV420: Android's flexible YUV 4:2:0 (YUV_420_888). Plane
// 0 is Y, a byte a pixel; planes 1 and 2 are U and V at half the width and
// height (rounded up), with one row stride and one pixel stride: 1 for planar
// chroma (I420, YV12), 2 for interleaved (NV12, NV21). The filter works on
// RGB: the input's rows are converted as they are staged, chroma bilinear at
// its centred sample positions (the middle of each 2x2 block of luma); the
// result is held as RGBA8 texels and converted into the output's planes with
// its own colour space and range, chroma averaged over each 2x2 block.

#include <algorithm>
#include <cmath>

#include "algorithm/guide_filter/formats/image_views.h"
#include "algorithm/guide_filter/formats/yuv_matrix.h"
#include "algorithm/velmora_gpu_image.h"

namespace velmora {
namespace guide_pipeline {
namespace {

constexpr int kRgbaBytes = 4;
constexpr TexelFormat kRgba8Texel = {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, kRgbaBytes};

uint8_t toByte(float value) {
    return static_cast<uint8_t>(std::clamp(value, 0.0f, 255.0f) + 0.5f);
}

// The chroma rows around luma row `y` and their weights: the sample of chroma
// row j sits at luma row 2j + 0.5, so row y takes 3/4 of its own chroma row
// and 1/4 of the next one up (even y) or down (odd y), clamped at the edges.
struct ChromaTaps {
    int near, far;
};
ChromaTaps tapsOf(int y, int chromaSize) {
    const int own = y / 2;
    const int other = y % 2 == 0 ? own - 1 : own + 1;
    return {own, std::clamp(other, 0, chromaSize - 1)};
}

float chromaAt(const Plane<const uint8_t>& plane, const ChromaTaps& rows, const ChromaTaps& columns) {
    const auto at = [&](int row, int column) {
        return static_cast<float>(plane.row(row)[static_cast<size_t>(column) * plane.pixelStride]);
    };
    const float nearRow = 0.75f * at(rows.near, columns.near) + 0.25f * at(rows.near, columns.far);
    const float farRow = 0.75f * at(rows.far, columns.near) + 0.25f * at(rows.far, columns.far);
    return 0.75f * nearRow + 0.25f * farRow;
}

void toRgbaRow(const ImageView& image, int y, uint8_t* texels) {
    const YuvMatrix& m = yuvMatrixOf(image.colorSpace, image.range);
    const int chromaWidth = planeSize(1, image.width), chromaHeight = planeSize(1, image.height);
    const ChromaTaps rows = tapsOf(y, chromaHeight);
    const uint8_t* luma = image.planes[0].row(y);
    for (int x = 0; x < image.width; ++x) {
        const ChromaTaps columns = tapsOf(x, chromaWidth);
        const float Y = (luma[static_cast<size_t>(x) * image.planes[0].pixelStride] - m.yOffset) * m.yScale;
        const float U = (chromaAt(image.planes[1], rows, columns) - 128.0f) * m.cScale;
        const float V = (chromaAt(image.planes[2], rows, columns) - 128.0f) * m.cScale;
        uint8_t* texel = texels + static_cast<size_t>(x) * kRgbaBytes;
        texel[0] = toByte(Y + m.rFromV * V);
        texel[1] = toByte(Y - m.gFromU * U - m.gFromV * V);
        texel[2] = toByte(Y + m.bFromU * U);
        texel[3] = 255;
    }
}

// Y of one RGBA texel, and its U and V before the chroma's offset.
struct Yuv {
    float y, u, v;
};
Yuv yuvOf(const YuvMatrix& m, const uint8_t* rgba) {
    const float r = rgba[0], g = rgba[1], b = rgba[2];
    const float luma = m.kr * r + (1.0f - m.kr - m.kb) * g + m.kb * b;
    return {luma, (b - luma) / m.bFromU, (r - luma) / m.rFromV};
}

// Rows [first, first + count) of the result: count is even but at the
// image's end, so every 2x2 chroma block has its rows here.
void fromRgbaRows(const uint8_t* rgba, size_t pitch, const OutputView& output, int first,
                  int count) {
    const YuvMatrix& m = yuvMatrixOf(output.colorSpace, output.range);
    for (int pair = 0; pair < count; pair += 2) {
        const int rows = std::min(2, count - pair);
        const uint8_t* top = rgba + static_cast<size_t>(pair) * pitch;
        const int y = first + pair;
        for (int x = 0; x < output.width; x += 2) {
            const int columns = std::min(2, output.width - x);
            float uSum = 0.0f, vSum = 0.0f;
            for (int dy = 0; dy < rows; ++dy)
                for (int dx = 0; dx < columns; ++dx) {
                    const Yuv p = yuvOf(m, top + dy * pitch + static_cast<size_t>(x + dx) * kRgbaBytes);
                    output.planes[0].row(y + dy)[static_cast<size_t>(x + dx) * output.planes[0].pixelStride] =
                        toByte(p.y / m.yScale + m.yOffset);
                    uSum += p.u;
                    vSum += p.v;
                }
            const float n = static_cast<float>(rows * columns);
            const size_t c = static_cast<size_t>(x / 2);
            output.planes[1].row(y / 2)[c * output.planes[1].pixelStride] =
                toByte(uSum / n / m.cScale + 128.0f);
            output.planes[2].row(y / 2)[c * output.planes[2].pixelStride] =
                toByte(vSum / n / m.cScale + 128.0f);
        }
    }
}

const ResultForm kConvertedRgbaResult = {
    "RGBA8 texels, converted into the planes",
    {0, 0, kRgba8Texel, texelsAsWide, RowUpload::kStraight},
    "layout (rgba8, binding = 0) writeonly uniform highp image2D resultImage;\n",
    "vec4(colours[i], 1.0)",
    nullptr,
    false,
    false,
};

}  // namespace

extern const PixelFormat kYuv420Format = {
    GUIDE_FILTER_GPU_YUV420, "GUIDE_FILTER_GPU_YUV420", 3, false, true, 3, {{1, 0}, {1, 1}, {1, 1}},
    nullptr, toRgbaRow, fromRgbaRows, nullptr, &kRgbaTexelsInput, &kConvertedRgbaResult,
};

}  // namespace guide_pipeline
}  // namespace velmora
