#include "algorithm/guide_filter/shaders/combine_shaders.h"

#include <string>

#include "algorithm/guide_filter/shaders/external_input.h"
#include "algorithm/guide_filter/shaders/gpu_guide_filter_shaders.h"
#include "algorithm/guide_filter/shaders/grid_model_shaders.h"

namespace velmora {
namespace {

// Every model defines Coefficients and how they are sampled at a pixel of
// that colour (the linear filter of the guide-size textures, clamped to the
// edge, at level 0: a compute shader has no derivatives) and applied to it.
const char* const PER_CHANNEL_COEFFICIENTS = R"(
uniform highp sampler2D meanA;
uniform highp sampler2D meanB;
struct Coefficients {
    vec3 a;
    vec3 b;
};
Coefficients coefficientsAt(vec2 coord, vec3 colour) {
    return Coefficients(textureLod(meanA, coord, 0.0).rgb, textureLod(meanB, coord, 0.0).rgb);
}
vec3 applied(Coefficients c, vec3 colour) {
    return c.a * colour + c.b;
}
)";

// A map's one texture: its A (on the three input channels) and b; the value
// in every channel of the colour, of which a one-channel store keeps red.
const char* const MAP_COEFFICIENTS = R"(
uniform highp sampler2D coefficientsR;
struct Coefficients {
    vec4 r;
};
Coefficients coefficientsAt(vec2 coord, vec3 colour) {
    return Coefficients(textureLod(coefficientsR, coord, 0.0));
}
vec3 applied(Coefficients c, vec3 colour) {
    return vec3(dot(c.r.xyz, colour - 0.5) + c.r.w);
}
)";

const char* const BOX_WINDOW_COEFFICIENTS = R"(
uniform highp sampler2D coefficientsR;
uniform highp sampler2D coefficientsG;
uniform highp sampler2D coefficientsB;
uniform float outputCentre;  // what b is kept about
struct Coefficients {
    vec4 r;
    vec4 g;
    vec4 b;
};
Coefficients coefficientsAt(vec2 coord, vec3 colour) {
    return Coefficients(textureLod(coefficientsR, coord, 0.0),
                        textureLod(coefficientsG, coord, 0.0),
                        textureLod(coefficientsB, coord, 0.0));
}
vec3 applied(Coefficients c, vec3 colour) {
    vec3 I = colour - 0.5;
    return vec3(dot(c.r.xyz, I), dot(c.g.xyz, I), dot(c.b.xyz, I)) +
           (vec3(c.r.w, c.g.w, c.b.w) + outputCentre);
}
)";

// {pixel} becomes the stored vec4 of colours[i] with alphas[i].
const char* const STORE_PIXELS_TEMPLATE = R"(
void storeRow(int x, int y, vec3 colours[kColumns], float alphas[kColumns]) {
    int end = min(x + kColumns, imageSize(resultImage).x);
    for (int i = 0; x + i < end; ++i)
        imageStore(resultImage, ivec2(x + i, y), {pixel});
}
)";

// The coefficients are sampled where the quad combine's fragment centres
// sample them, (pixel + 0.5) / full size. Columns past the image repeat the
// last one's coefficients; they are not stored.
const char* const COMBINE_MAIN = R"(
uniform ivec2 fullSize;
void main() {
    ivec2 origin = ivec2(gl_GlobalInvocationID.xy) * ivec2(kColumns, 1);
    if (origin.x >= fullSize.x || origin.y >= fullSize.y) return;
    vec2 scale = 1.0 / vec2(fullSize);
    float v = (float(origin.y) + 0.5) * scale.y;
    vec4 pixels[kColumns];
    inputRowAt(origin, pixels);
    vec3 colours[kColumns];
    float alphas[kColumns];
    for (int i = 0; i < kColumns; ++i) {
        int x = min(origin.x + i, fullSize.x - 1);
        Coefficients c = coefficientsAt(vec2((float(x) + 0.5) * scale.x, v), pixels[i].rgb);
        colours[i] = clamp(applied(c, pixels[i].rgb), 0.0, 1.0);
        alphas[i] = pixels[i].a;
    }
    storeRow(origin.x, origin.y, colours, alphas);
}
)";

std::string storeText(const CombineParts& parts) {
    if (parts.pixel == nullptr) return parts.storeRow;
    std::string text = STORE_PIXELS_TEMPLATE;
    replaceAll(text, "{pixel}", parts.pixel);
    return text;
}

const char* coefficientsText(CombineModel model) {
    switch (model) {
        case CombineModel::kPerChannel: return PER_CHANNEL_COEFFICIENTS;
        case CombineModel::kBoxWindow: return BOX_WINDOW_COEFFICIENTS;
        case CombineModel::kBilateralGrid: return GRID_COMBINE_COEFFICIENTS;
        case CombineModel::kMap: return MAP_COEFFICIENTS;
    }
    return PER_CHANNEL_COEFFICIENTS;
}

std::string mainText(const CombineParts& parts) {
    std::string text = COMBINE_MAIN;
    if (parts.unclamped)
        replaceAll(text, "clamp(applied(c, pixels[i].rgb), 0.0, 1.0)", "applied(c, pixels[i].rgb)");
    return text;
}

}  // namespace

std::string combineText(CombineModel model, const CombineParts& parts) {
    return extensionsFirst(std::string(COMPUTE_SHADER_HEADER) + "precision highp int;\n" +
           "layout (local_size_x = " + std::to_string(kCombineGroupX) +
           ", local_size_y = " + std::to_string(kCombineGroupY) + ") in;\n" +
           "const int kColumns = " + std::to_string(kCombineColumns) + ";\n" + parts.images +
           parts.readRow +
           coefficientsText(model) +
           storeText(parts) + mainText(parts));
}

}  // namespace velmora
