// GUIDE_FILTER_GPU_RGBA8: four bytes a pixel, R, G, B, A. One RGBA8 texel a
// pixel everywhere, straight from the caller's rows where GL can walk them;
// the alpha passes through from an input that has one. The texel form here is
// also every format's fallback: what the quad passes sample, and the host's
// textures.

#include <cstring>

#include "algorithm/guide_filter/formats/image_views.h"
#include "algorithm/velmora_gpu_image.h"

namespace velmora {
namespace guide_pipeline {
namespace {

constexpr int kRgbaBytes = 4;

void toRgbaRow(const ImageView& image, int y, uint8_t* texels) {
    std::memcpy(texels, image.planes[0].row(y), static_cast<size_t>(image.width) * kRgbaBytes);
}

void fromRgbaRows(const uint8_t* rgba, size_t pitch, const OutputView& output, int first,
                  int count) {
    for (int i = 0; i < count; ++i)
        std::memcpy(output.planes[0].row(first + i), rgba + i * pitch,
                    static_cast<size_t>(output.width) * kRgbaBytes);
}

constexpr TexelFormat kRgba8Texel = {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, kRgbaBytes};

const char* const kReadPixel = R"(vec3 fetch(ivec2 pixel) {
    return texelFetch(srcTexture, pixel, 0).rgb;
}
)";

// Fetches past the row's end are clamped to its last texel.
// highp: llvmpipe honours the default lowp of samplers for texelFetch of RGBA8
// (up to 0.12 steps off), and Mali GPUs evaluate lowp in 16 bits.
const char* const kReadRow = R"(
uniform highp sampler2D inputTexture;
void inputRowAt(highp ivec2 origin, out vec4 pixels[4]) {
    highp int last = textureSize(inputTexture, 0).x - 1;
    for (int i = 0; i < 4; ++i)
        pixels[i] = texelFetch(inputTexture, ivec2(min(origin.x + i, last), origin.y), 0);
}
)";

const char* const kResultImage =
    "layout (rgba8, binding = 0) writeonly uniform highp image2D resultImage;\n";

const ResultForm kRgbaResult = {
    "RGBA8 texels, the input's alpha",
    {0, 0, kRgba8Texel, texelsAsWide, RowUpload::kStraight},
    kResultImage,
    "vec4(colours[i], alphas[i])",
    nullptr,
    false,
    true,
};

}  // namespace

extern const InputForm kRgbaTexelsInput = {
    "RGBA8 texels",
    1,
    {{0, 0, kRgba8Texel, texelsAsWide, RowUpload::kStraight}},
    nullptr,
    kReadPixel,
    kReadRow,
};

extern const ResultForm kOpaqueRgbaResult = {
    "RGBA8 texels, alpha 1",
    {0, 0, kRgba8Texel, texelsAsWide, RowUpload::kStraight},
    kResultImage,
    "vec4(colours[i], 1.0)",
    nullptr,
    false,
    true,
};

extern const PixelFormat kRgba8Format = {
    GUIDE_FILTER_GPU_RGBA8, "GUIDE_FILTER_GPU_RGBA8", 3, true, false, 1, {{kRgbaBytes, 0}},
    &kRgba8Texel, toRgbaRow, fromRgbaRows, nullptr, &kRgbaTexelsInput, &kRgbaResult,
};

}  // namespace guide_pipeline
}  // namespace velmora
