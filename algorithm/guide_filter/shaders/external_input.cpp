#include "algorithm/guide_filter/shaders/external_input.h"

namespace velmora {
namespace {

#define VELMORA_EXTERNAL_EXTENSION "#extension GL_OES_EGL_image_external_essl3 : require\n"

// Where the transform puts every pixel centre on a texel centre (a flip, a
// quarter turn) the texel is fetched, which costs less than filtering it and
// gives the same value. Its position comes from the CPU: llvmpipe's
// textureSize of an external sampler did not give the texture's size here.
// Two texts rather than a uniform branch: llvmpipe runs both sides of one.
#define VELMORA_EXTERNAL_FETCHED_AT                                                     \
    "uniform highp samplerExternalOES externalInput;\n"                                 \
    "uniform highp ivec2 externalTexelOrigin;\n"                                        \
    "uniform highp ivec2 externalTexelStepX;\n"                                         \
    "uniform highp ivec2 externalTexelStepY;\n"                                         \
    "uniform highp ivec2 externalTexelLast;\n"                                          \
    "vec4 externalAt(highp ivec2 pixel) {\n"                                            \
    "    highp ivec2 texel = externalTexelOrigin + pixel.x * externalTexelStepX +\n"    \
    "                        pixel.y * externalTexelStepY;\n"                           \
    "    return texelFetch(externalInput, clamp(texel, ivec2(0), externalTexelLast), 0);\n" \
    "}\n"

// The identity: the pixel is the texel. Every other flip or turn above costs
// llvmpipe about twice the 2D texture's fetch: the integer transform and clamp
// of each texel are as much work as the fetch itself.
#define VELMORA_EXTERNAL_UPRIGHT_AT                                                     \
    "uniform highp samplerExternalOES externalInput;\n"                                 \
    "uniform highp ivec2 externalTexelLast;\n"                                          \
    "vec4 externalAt(highp ivec2 pixel) {\n"                                            \
    "    return texelFetch(externalInput, pixel, 0);\n"                                 \
    "}\n"
// Any other affine transform (a crop): filtered where the pixel centre lands.
// highp: a 12 MP frame's positions need more than mediump's 10 bits. A compute
// shader has no derivatives: texture() samples level 0, an external texture's only.
#define VELMORA_EXTERNAL_SAMPLED_AT                                                   \
    "uniform highp samplerExternalOES externalInput;\n"                               \
    "uniform highp vec2 externalOrigin;\n"                                            \
    "uniform highp vec2 externalStepX;\n"                                             \
    "uniform highp vec2 externalStepY;\n"                                             \
    "vec4 externalAt(highp ivec2 pixel) {\n"                                          \
    "    return texture(externalInput, externalOrigin + float(pixel.x) * externalStepX +\n" \
    "                                  float(pixel.y) * externalStepY);\n"            \
    "}\n"

#define VELMORA_EXTERNAL_FETCH \
    "vec3 fetch(ivec2 pixel) {\n" \
    "    return externalAt(pixel).rgb;\n" \
    "}\n"

// Pixels past the row's end are clamped to the edge: any value, as inputRowAt allows.
#define VELMORA_EXTERNAL_ROW \
    "void inputRowAt(highp ivec2 origin, out vec4 pixels[4]) {\n" \
    "    for (int i = 0; i < 4; ++i)\n" \
    "        pixels[i] = vec4(externalAt(origin + ivec2(i, 0)).rgb, 1.0);\n" \
    "}\n"
// The same where externalAt does not clamp: the row's last pixel repeated.
#define VELMORA_EXTERNAL_UPRIGHT_ROW \
    "void inputRowAt(highp ivec2 origin, out vec4 pixels[4]) {\n" \
    "    for (int i = 0; i < 4; ++i)\n" \
    "        pixels[i] = vec4(externalAt(ivec2(min(origin.x + i, externalTexelLast.x), origin.y)).rgb, 1.0);\n" \
    "}\n"

#define VELMORA_EXTERNAL_COPY_HEADER \
    "#version 310 es\n" \
    VELMORA_EXTERNAL_EXTENSION \
    "precision highp float;\n" \
    "layout (local_size_x = 8, local_size_y = 8) in;\n" \
    "layout (rgba8, binding = 0) writeonly uniform highp image2D frameImage;\n"

#define VELMORA_EXTERNAL_COPY_MAIN \
    "void main() {\n" \
    "    ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);\n" \
    "    if (any(greaterThanEqual(pixel, imageSize(frameImage)))) return;\n" \
    "    imageStore(frameImage, pixel, vec4(externalAt(pixel).rgb, 1.0));\n" \
    "}\n"

}  // namespace

std::string extensionsFirst(const std::string& text) {
    const size_t versionEnd = text.find('\n') + 1;
    std::string extensions, rest;
    size_t line = versionEnd;
    while (line < text.size()) {
        size_t end = text.find('\n', line);
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string current = text.substr(line, end - line);
        (current.compare(0, 10, "#extension") == 0 ? extensions : rest) += current;
        line = end;
    }
    return text.substr(0, versionEnd) + extensions + rest;
}

const ExternalTexts kFetchedExternalTexts = {
    VELMORA_EXTERNAL_EXTENSION VELMORA_EXTERNAL_FETCHED_AT VELMORA_EXTERNAL_FETCH,
    VELMORA_EXTERNAL_EXTENSION VELMORA_EXTERNAL_FETCHED_AT VELMORA_EXTERNAL_ROW,
    VELMORA_EXTERNAL_COPY_HEADER VELMORA_EXTERNAL_FETCHED_AT VELMORA_EXTERNAL_COPY_MAIN,
};

const ExternalTexts kUprightExternalTexts = {
    VELMORA_EXTERNAL_EXTENSION VELMORA_EXTERNAL_UPRIGHT_AT VELMORA_EXTERNAL_FETCH,
    VELMORA_EXTERNAL_EXTENSION VELMORA_EXTERNAL_UPRIGHT_AT VELMORA_EXTERNAL_UPRIGHT_ROW,
    VELMORA_EXTERNAL_COPY_HEADER VELMORA_EXTERNAL_UPRIGHT_AT VELMORA_EXTERNAL_COPY_MAIN,
};

const ExternalTexts kSampledExternalTexts = {
    VELMORA_EXTERNAL_EXTENSION VELMORA_EXTERNAL_SAMPLED_AT VELMORA_EXTERNAL_FETCH,
    VELMORA_EXTERNAL_EXTENSION VELMORA_EXTERNAL_SAMPLED_AT VELMORA_EXTERNAL_ROW,
    VELMORA_EXTERNAL_COPY_HEADER VELMORA_EXTERNAL_SAMPLED_AT VELMORA_EXTERNAL_COPY_MAIN,
};

static_assert(kExternalCopyGroup == 8, "the copy's local size");

}  // namespace velmora
