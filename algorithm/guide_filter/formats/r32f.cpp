// GUIDE_FILTER_GPU_R32F: a 32-bit float a pixel (a map or depth in any unit;
// values are not clamped). An R32F texture straight from the caller's rows,
// read by texel fetches only (a linear filter of it needs an extension); the
// results are the values' own bytes.

#include <cstring>

#include "algorithm/guide_filter/formats/one_channel.h"
#include "algorithm/velmora_gpu_image.h"

namespace velmora {
namespace guide_pipeline {
namespace {

float valueAt(const uint8_t* row, int x) {
    float v;
    std::memcpy(&v, row + static_cast<size_t>(x) * sizeof(v), sizeof(v));
    return v;
}

void storeValue(float value, uint8_t* pixel) { std::memcpy(pixel, &value, sizeof(value)); }

using Rows = MapRows<valueAt, storeValue>;

constexpr TexelFormat kR32fTexel = {GL_R32F, GL_RED, GL_FLOAT, 4};

const InputForm kR32fInput = {
    "R32F texels",
    1,
    {{0, 0, kR32fTexel, texelsAsWide, RowUpload::kStraight}},
    copyPixelRow,
    kGreyReadPixel,
    kGreyReadRow,
};

}  // namespace

extern const PixelFormat kR32fFormat = {
    GUIDE_FILTER_GPU_R32F, "GUIDE_FILTER_GPU_R32F", 1, false, false, 1, {{4, 0}},
    &kR32fTexel, Rows::toRgbaRow, Rows::fromRgbaRows, nullptr, &kR32fInput, &kFloatBitsCopiedResult,
};

}  // namespace guide_pipeline
}  // namespace velmora
