// GUIDE_FILTER_GPU_RGB8: three bytes a pixel, R, G, B. Per call a GL_RGB
// texture straight from the caller's rows; in a session the rows go up as
// their bytes, four in an RGBA8 texel (no widening on the CPU), and the result
// is stored as those bytes, so that the read-back is a copy of rows.

#include "algorithm/guide_filter/formats/packed_rgb_rows.h"
#include "algorithm/guide_filter/formats/image_views.h"
#include "algorithm/guide_filter/rows/row_convert.h"
#include "algorithm/velmora_gpu_image.h"

namespace velmora {
namespace guide_pipeline {
namespace {

constexpr uint8_t kOpaque = 0xFF;

void toRgbaRow(const ImageView& image, int y, uint8_t* texels) {
    rows::rgbToRgbaRow(image.planes[0].row(y), texels, image.width, kOpaque);
}

void fromRgbaRows(const uint8_t* rgba, size_t pitch, const OutputView& output, int first,
                  int count) {
    for (int i = 0; i < count; ++i)
        rows::rgbaToRgbRow(rgba + i * pitch, output.planes[0].row(first + i), output.width);
}

constexpr TexelFormat kRgbTexel = {GL_RGB, GL_RGB, GL_UNSIGNED_BYTE, 3};
constexpr TexelFormat kRgba8Texel = {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4};

// The bytes of a row from 3 * origin.x on are the three texels from
// 3 * origin.x / 4: three fetches for four pixels, the bytes the one-pixel
// read gives. highp: 3x overflows a mediump int (16 bits) from x = 10923.
const char* const kReadRow = R"(
uniform highp sampler2D inputTexture;
void inputRowAt(highp ivec2 origin, out vec4 pixels[4]) {
    highp int texel = origin.x / 4 * 3;
    highp int last = textureSize(inputTexture, 0).x - 1;
    vec4 t0 = texelFetch(inputTexture, ivec2(texel, origin.y), 0);
    vec4 t1 = texelFetch(inputTexture, ivec2(min(texel + 1, last), origin.y), 0);
    vec4 t2 = texelFetch(inputTexture, ivec2(min(texel + 2, last), origin.y), 0);
    pixels[0] = vec4(t0.rgb, 1.0);
    pixels[1] = vec4(t0.a, t1.rg, 1.0);
    pixels[2] = vec4(t1.ba, t2.r, 1.0);
    pixels[3] = vec4(t2.gba, 1.0);
}
)";

const char* const kReadPixel =
    VELMORA_PACKED_RGB_AT
    "vec3 fetch(ivec2 pixel) {\n"
    "    return packedRgbAt(srcTexture, pixel);\n"
    "}\n";

// Four pixels are three texels; texels past the image are not written.
const char* const kStoreRow = R"(
void storeRow(int x, int y, vec3 colours[kColumns], float alphas[kColumns]) {
    int texel = x / 4 * 3;
    int width = imageSize(resultImage).x;
    imageStore(resultImage, ivec2(texel, y), vec4(colours[0], colours[1].r));
    if (texel + 1 < width)
        imageStore(resultImage, ivec2(texel + 1, y), vec4(colours[1].gb, colours[2].rg));
    if (texel + 2 < width)
        imageStore(resultImage, ivec2(texel + 2, y), vec4(colours[2].b, colours[3]));
}
)";

const InputForm kPackedRgbInput = {
    "RGB8 rows as their bytes",
    1,
    {{0, 0, kRgba8Texel, packedRgbTexels, RowUpload::kAsBytes}},
    nullptr,
    kReadPixel,
    kReadRow,
};

const ResultForm kPackedRgbResult = {
    "RGB8 rows as their bytes",
    {0, 0, kRgba8Texel, packedRgbTexels, RowUpload::kAsBytes},
    "layout (rgba8, binding = 0) writeonly uniform highp image2D resultImage;\n",
    nullptr,
    kStoreRow,
    false,
    true,
};

}  // namespace

extern const PixelFormat kRgb8Format = {
    GUIDE_FILTER_GPU_RGB8, "GUIDE_FILTER_GPU_RGB8", 3, false, false, 1, {{3, 0}},
    &kRgbTexel, toRgbaRow, fromRgbaRows, &kRgbTexel, &kPackedRgbInput, &kPackedRgbResult,
};

}  // namespace guide_pipeline
}  // namespace velmora
