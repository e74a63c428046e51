#include "algorithm/guide_filter/shaders/external_input.h"

namespace velmora {
namespace {

// highp: a 12 MP frame's positions need more than mediump's 10 bits. Where
// the transform puts every pixel centre on a texel centre (a flip, a quarter
// turn) the texel is fetched, which costs less than filtering it and gives
// the same value; its position comes from the CPU, since llvmpipe's
// textureSize of an external sampler did not give the texture's size here.
#define VELMORA_EXTERNAL_AT                                                    \
    "uniform highp samplerExternalOES externalInput;\n"                        \
    "uniform highp vec2 externalOrigin;\n"                                     \
    "uniform highp vec2 externalStepX;\n"                                      \
    "uniform highp vec2 externalStepY;\n"                                      \
    "uniform bool externalOnTexels;\n"                                         \
    "uniform highp ivec2 externalTexelOrigin;\n"                               \
    "uniform highp ivec2 externalTexelStepX;\n"                                \
    "uniform highp ivec2 externalTexelStepY;\n"                                \
    "uniform highp ivec2 externalTexelLast;\n"                                 \
    "vec4 externalAt(highp ivec2 pixel) {\n"                                   \
    "    if (externalOnTexels) {\n"                                            \
    "        highp ivec2 texel = externalTexelOrigin + pixel.x * externalTexelStepX +\n" \
    "                            pixel.y * externalTexelStepY;\n"              \
    "        return texelFetch(externalInput,\n"                               \
    "                          clamp(texel, ivec2(0), externalTexelLast), 0);\n" \
    "    }\n"                                                                  \
    "    return texture(externalInput, externalOrigin + float(pixel.x) * externalStepX +\n" \
    "                                  float(pixel.y) * externalStepY);\n"     \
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

// A compute shader has no derivatives: texture() samples level 0, the only
// level an external texture has.
const char* const EXTERNAL_READ_PIXEL =
    "#extension GL_OES_EGL_image_external_essl3 : require\n"
    VELMORA_EXTERNAL_AT
    "vec3 fetch(ivec2 pixel) {\n"
    "    return externalAt(pixel).rgb;\n"
    "}\n";

// Pixels past the row's end sample the clamped edge: any value, as inputRowAt allows.
const char* const EXTERNAL_READ_ROW =
    "#extension GL_OES_EGL_image_external_essl3 : require\n"
    VELMORA_EXTERNAL_AT
    "void inputRowAt(highp ivec2 origin, out vec4 pixels[4]) {\n"
    "    for (int i = 0; i < 4; ++i)\n"
    "        pixels[i] = vec4(externalAt(origin + ivec2(i, 0)).rgb, 1.0);\n"
    "}\n";

const char* const EXTERNAL_FRAME_COPY_SHADER =
    "#version 310 es\n"
    "#extension GL_OES_EGL_image_external_essl3 : require\n"
    "precision highp float;\n"
    "layout (local_size_x = 8, local_size_y = 8) in;\n"
    "layout (rgba8, binding = 0) writeonly uniform highp image2D frameImage;\n"
    VELMORA_EXTERNAL_AT
    "void main() {\n"
    "    ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);\n"
    "    if (any(greaterThanEqual(pixel, imageSize(frameImage)))) return;\n"
    "    vec3 colour = externalAt(pixel).rgb;\n"
    "    imageStore(frameImage, pixel, vec4(colour, 1.0));\n"
    "}\n";

static_assert(kExternalCopyGroup == 8, "the copy's local size");

}  // namespace velmora
