#include "algorithm/guide_filter/formats/one_channel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velmora {
namespace guide_pipeline {
namespace {

constexpr int kTexelBytes = 4;
constexpr TexelFormat kRgba8Texel = {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, kTexelBytes};

}  // namespace

const char* const kGreyReadPixel = R"(vec3 fetch(ivec2 pixel) {
    return vec3(texelFetch(srcTexture, pixel, 0).r);
}
)";

// highp: see the RGBA8 form (llvmpipe honours a lowp default of samplers).
const char* const kGreyReadRow = R"(
uniform highp sampler2D inputTexture;
void inputRowAt(highp ivec2 origin, out vec4 pixels[4]) {
    highp int last = textureSize(inputTexture, 0).x - 1;
    for (int i = 0; i < 4; ++i)
        pixels[i] = vec4(vec3(texelFetch(inputTexture, ivec2(min(origin.x + i, last), origin.y), 0).r), 1.0);
}
)";

// Its texture is the host's, never made here: the storage below is a stand-in
// for a form's record (the host's R8 or R16F texture is fetched, never filtered
// by the compute stages; the quad passes read its red as grey).
extern const InputForm kHostGreyTexelsInput = {
    "a host's one-channel texels",
    1,
    {{0, 0, {GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1}, texelsAsWide, RowUpload::kStraight}},
    nullptr,
    kGreyReadPixel,
    kGreyReadRow,
    "rrr",
};

// The value's 32 bits as the texel's four bytes (little-endian, as the CPU reads them).
const char* const kFloatBitsPixel = "unpackUnorm4x8(floatBitsToUint(colours[i].r))";
const char* const kResultImage =
    "layout (rgba8, binding = 0) writeonly uniform highp image2D resultImage;\n";

extern const ResultForm kFloatBitsResult = {
    "float bits, an RGBA8 texel a pixel",
    {0, 0, kRgba8Texel, texelsAsWide, RowUpload::kStraight},
    kResultImage,
    kFloatBitsPixel,
    nullptr,
    true,
    false,
};

extern const ResultForm kFloatBitsCopiedResult = {
    "float bits as their bytes",
    {0, 0, kRgba8Texel, texelsAsWide, RowUpload::kStraight},
    kResultImage,
    kFloatBitsPixel,
    nullptr,
    true,
    true,
};

float floatOfTexel(const uint8_t* texels, int x) {
    float value;
    std::memcpy(&value, texels + static_cast<size_t>(x) * kTexelBytes, sizeof(value));
    return value;
}

void fromFloatBitsRows(const uint8_t* rgba, size_t pitch, const OutputView& output, int first,
                       int count, StoreValueFn store) {
    const int bytes = output.format->planes[0].bytesPerPixel;
    for (int i = 0; i < count; ++i) {
        const uint8_t* texels = rgba + static_cast<size_t>(i) * pitch;
        uint8_t* row = output.planes[0].row(first + i);
        for (int x = 0; x < output.width; ++x)
            store(floatOfTexel(texels, x), row + static_cast<size_t>(x) * bytes);
    }
}

void greyRgbaRow(const ImageView& image, int y, uint8_t* texels, ValueAtFn valueAt) {
    const uint8_t* row = image.planes[0].row(y);
    for (int x = 0; x < image.width; ++x) {
        const uint8_t v = unorm8Of(valueAt(row, x));
        uint8_t* t = texels + static_cast<size_t>(x) * kTexelBytes;
        t[0] = t[1] = t[2] = v;
        t[3] = 255;
    }
}

void floatRow(const ImageView& image, int y, uint8_t* texels, ValueAtFn valueAt) {
    const uint8_t* row = image.planes[0].row(y);
    for (int x = 0; x < image.width; ++x) {
        const float v = valueAt(row, x);
        std::memcpy(texels + static_cast<size_t>(x) * sizeof(float), &v, sizeof(v));
    }
}

void copyPixelRow(const ImageView& image, int y, uint8_t* texels) {
    std::memcpy(texels, image.planes[0].row(y),
                static_cast<size_t>(image.width) * image.format->planes[0].bytesPerPixel);
}

uint8_t unorm8Of(float value) {
    // NaN goes to 0, as a GPU's normalised store takes it.
    const float v = std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f);
    return static_cast<uint8_t>(std::nearbyint(v * 255.0f));
}

uint16_t unorm16Of(float value) {
    const float v = std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f);
    return static_cast<uint16_t>(std::nearbyint(v * 65535.0f));
}

}  // namespace guide_pipeline
}  // namespace velmora
