// GUIDE_FILTER_GPU_R8: one byte a pixel, a map (mask, matte) or a grey photo.
// An R8 texture straight from the caller's rows; a session's compute combine
// stores four pixels in each RGBA8 texel, so that the read-back is a copy of
// the caller's bytes. Values are clamped and rounded.

#include <cstring>

#include "algorithm/guide_filter/formats/one_channel.h"
#include "algorithm/velmora_gpu_image.h"

namespace velmora {
namespace guide_pipeline {
namespace {

float valueAt(const uint8_t* row, int x) { return row[x] / 255.0f; }

void storeValue(float value, uint8_t* pixel) { *pixel = unorm8Of(value); }

using Rows = MapRows<valueAt, storeValue>;

int packedTexels(int width) { return (width + 3) / 4; }

constexpr TexelFormat kR8Texel = {GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1};
constexpr TexelFormat kRgba8Texel = {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4};

const InputForm kR8Input = {
    "R8 texels",
    1,
    {{0, 0, kR8Texel, texelsAsWide, RowUpload::kStraight}},
    copyPixelRow,
    kGreyReadPixel,
    kGreyReadRow,
};

// The four pixels of an invocation are one texel, each on its nearest step
// (as the per-call read-back rounds it).
const char* const kStoreRow = R"(
void storeRow(int x, int y, vec3 colours[kColumns], float alphas[kColumns]) {
    vec4 values = vec4(colours[0].r, colours[1].r, colours[2].r, colours[3].r);
    imageStore(resultImage, ivec2(x / 4, y), round(values * 255.0) / 255.0);
}
)";

const ResultForm kPackedR8Result = {
    "R8 rows as their bytes",
    {0, 0, kRgba8Texel, packedTexels, RowUpload::kAsBytes},
    "layout (rgba8, binding = 0) writeonly uniform highp image2D resultImage;\n",
    nullptr,
    kStoreRow,
    false,
    true,
};

}  // namespace

extern const PixelFormat kR8Format = {
    GUIDE_FILTER_GPU_R8, "GUIDE_FILTER_GPU_R8", 1, false, false, 1, {{1, 0}},
    &kR8Texel, Rows::toRgbaRow, Rows::fromRgbaRows, nullptr, &kR8Input, &kPackedR8Result,
};

}  // namespace guide_pipeline
}  // namespace velmora
