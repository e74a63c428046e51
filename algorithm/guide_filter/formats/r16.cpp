// GUIDE_FILTER_GPU_R16: two bytes a pixel, an unsigned 16-bit value in the
// machine's byte order (a deep mask or depth map, a 16-bit grey photo). OpenGL
// ES has no 16-bit normalised texture, so the rows go up as 32-bit floats
// (exact for every value); results come back as float bits, clamped and
// rounded to the nearest step on the CPU.

#include <cstring>

#include "algorithm/guide_filter/formats/one_channel.h"
#include "algorithm/velmora_gpu_image.h"

namespace velmora {
namespace guide_pipeline {
namespace {

float valueAt(const uint8_t* row, int x) {
    uint16_t v;
    std::memcpy(&v, row + static_cast<size_t>(x) * sizeof(v), sizeof(v));
    return v / 65535.0f;
}

void storeValue(float value, uint8_t* pixel) {
    const uint16_t v = unorm16Of(value);
    std::memcpy(pixel, &v, sizeof(v));
}

using Rows = MapRows<valueAt, storeValue>;

constexpr TexelFormat kR32fTexel = {GL_R32F, GL_RED, GL_FLOAT, 4};

const InputForm kR16Input = {
    "R16 as 32-bit float texels",
    1,
    {{0, 0, kR32fTexel, texelsAsWide, RowUpload::kStaged}},
    Rows::toFloatRow,
    kGreyReadPixel,
    kGreyReadRow,
};

}  // namespace

extern const PixelFormat kR16Format = {
    GUIDE_FILTER_GPU_R16, "GUIDE_FILTER_GPU_R16", 1, false, false, 1, {{2, 0}},
    nullptr, Rows::toRgbaRow, Rows::fromRgbaRows, nullptr, &kR16Input, &kFloatBitsResult,
};

}  // namespace guide_pipeline
}  // namespace velmora
