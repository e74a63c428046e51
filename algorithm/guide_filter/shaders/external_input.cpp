#include "algorithm/guide_filter/shaders/external_input.h"

#include <string>

namespace velmora {
namespace {

#define VELMORA_EXTERNAL_EXTENSION "#extension GL_OES_EGL_image_external_essl3 : require\n"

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

const ExternalTexts kSampledExternalTexts = {
    VELMORA_EXTERNAL_EXTENSION VELMORA_EXTERNAL_SAMPLED_AT VELMORA_EXTERNAL_FETCH,
    VELMORA_EXTERNAL_EXTENSION VELMORA_EXTERNAL_SAMPLED_AT VELMORA_EXTERNAL_ROW,
    VELMORA_EXTERNAL_COPY_HEADER VELMORA_EXTERNAL_SAMPLED_AT VELMORA_EXTERNAL_COPY_MAIN,
};

namespace {

// Where the transform puts every pixel centre on a texel centre (a flip, a
// quarter turn) the texel is fetched, which costs less than filtering it and
// gives the same value: one text per turn, its position the pixel's own
// coordinates, swapped and subtracted from the last texel's as the turn says.
// Arithmetic per texel (the transform as products, or uniform branches, which
// llvmpipe runs on both sides) costs llvmpipe as much as the fetch itself.
// The last texel comes from the CPU: llvmpipe's textureSize of an external
// sampler did not give the texture's size here.
struct TurnTexts {
    std::string readPixel, readRow, copyFrame;
    ExternalTexts texts;
};

std::string texelAtText(int turn) {
    const bool swapped = (turn & kTurnSwapsAxes) != 0;
    std::string x = swapped ? "pixel.y" : "pixel.x", y = swapped ? "pixel.x" : "pixel.y";
    if (turn & kTurnFlipsX) x = "externalTexelLast.x - " + x;
    if (turn & kTurnFlipsY) y = "externalTexelLast.y - " + y;
    return "uniform highp samplerExternalOES externalInput;\n"
           "uniform highp ivec2 externalTexelLast;\n"
           "vec4 externalAt(highp ivec2 pixel) {\n"
           "    return texelFetch(externalInput, ivec2(" + x + ", " + y + "), 0);\n"
           "}\n";
}

// The row's pixels past its end repeat its last one (the frame's last column
// is the texture's last row where the turn swaps the axes).
std::string rowText(int turn) {
    const std::string last = (turn & kTurnSwapsAxes) ? "externalTexelLast.y" : "externalTexelLast.x";
    return "void inputRowAt(highp ivec2 origin, out vec4 pixels[4]) {\n"
           "    for (int i = 0; i < 4; ++i)\n"
           "        pixels[i] = vec4(externalAt(ivec2(min(origin.x + i, " + last + "), origin.y)).rgb, 1.0);\n"
           "}\n";
}

}  // namespace

const ExternalTexts& fetchedExternalTexts(int turn) {
    static const TurnTexts* all = [] {
        auto* turns = new TurnTexts[kTexelTurns];  // lives as long as the process: programs keep its texts
        for (int t = 0; t < kTexelTurns; ++t) {
            TurnTexts& texts = turns[t];
            const std::string at = texelAtText(t);
            texts.readPixel = VELMORA_EXTERNAL_EXTENSION + at + VELMORA_EXTERNAL_FETCH;
            texts.readRow = VELMORA_EXTERNAL_EXTENSION + at + rowText(t);
            texts.copyFrame = VELMORA_EXTERNAL_COPY_HEADER + at + VELMORA_EXTERNAL_COPY_MAIN;
            texts.texts = {texts.readPixel.c_str(), texts.readRow.c_str(), texts.copyFrame.c_str()};
        }
        return turns;
    }();
    return all[turn].texts;
}

static_assert(kExternalCopyGroup == 8, "the copy's local size");

}  // namespace velmora
