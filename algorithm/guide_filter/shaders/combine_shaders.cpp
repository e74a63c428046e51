#include "algorithm/guide_filter/shaders/combine_shaders.h"

#include <string>
#include <vector>

#include "algorithm/guide_filter/shaders/gpu_guide_filter_shaders.h"
#include "algorithm/guide_filter/shaders/input_at.h"

namespace velmora {
namespace {

// Every model defines Coefficients, how a texel of them is fetched, mixed
// and applied to a colour.
const char* const PER_CHANNEL_COEFFICIENTS = R"(
uniform highp sampler2D meanA;
uniform highp sampler2D meanB;
struct Coefficients {
    vec3 a;
    vec3 b;
};
Coefficients coefficientsAt(ivec2 texel) {
    return Coefficients(texelFetch(meanA, texel, 0).rgb, texelFetch(meanB, texel, 0).rgb);
}
Coefficients mixed(Coefficients p, Coefficients q, float weight) {
    return Coefficients(mix(p.a, q.a, weight), mix(p.b, q.b, weight));
}
vec3 applied(Coefficients c, vec3 colour) {
    return c.a * colour + c.b;
}
)";

const char* const BOX_WINDOW_COEFFICIENTS = R"(
uniform highp sampler2D coefficientsR;
uniform highp sampler2D coefficientsG;
uniform highp sampler2D coefficientsB;
struct Coefficients {
    vec4 r;
    vec4 g;
    vec4 b;
};
Coefficients coefficientsAt(ivec2 texel) {
    return Coefficients(texelFetch(coefficientsR, texel, 0), texelFetch(coefficientsG, texel, 0),
                        texelFetch(coefficientsB, texel, 0));
}
Coefficients mixed(Coefficients p, Coefficients q, float weight) {
    return Coefficients(mix(p.r, q.r, weight), mix(p.g, q.g, weight), mix(p.b, q.b, weight));
}
vec3 applied(Coefficients c, vec3 colour) {
    vec3 I = colour - 0.5;
    return vec3(dot(c.r.xyz, I), dot(c.g.xyz, I), dot(c.b.xyz, I)) + vec3(c.r.w, c.g.w, c.b.w);
}
)";

// storeRow writes one row of a block: `colours` and `alphas` of its
// kColumns pixels from column x; texels past the image are not written.
const char* const STORE_PACKED_RGB = R"(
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

// {pixel} becomes the stored vec4 of colours[i] with alphas[i].
const char* const STORE_PIXELS_TEMPLATE = R"(
void storeRow(int x, int y, vec3 colours[kColumns], float alphas[kColumns]) {
    int end = min(x + kColumns, imageSize(resultImage).x);
    for (int i = 0; x + i < end; ++i)
        imageStore(resultImage, ivec2(x + i, y), {pixel});
}
)";

// Along one axis, pixel p of `full` lies at (p + 0.5) * small / full - 0.5
// texels of `small`: `first` is the texel at or before it (-1 before the
// first centre), `weight` the share of the one after. In integers of
// 1 / (2 full), so that no rounding moves a pixel across a texel centre.
const char* const COMBINE_MAIN = R"(
uniform ivec4 combineSizes;
void texelSpan(int pixel, int full, int small, out int first, out float weight) {
    int scaled = (2 * pixel + 1) * small - full;
    int unit = 2 * full;
    first = scaled >= 0 ? scaled / unit : -1;
    weight = float(scaled - first * unit) / float(unit);
}
// The coefficients of texel row `row` mixed horizontally for each column.
void rowCoefficients(int row, ivec2 columns[kColumns], float weights[kColumns],
                     out Coefficients mixedRow[kColumns]) {
    for (int i = 0; i < kColumns; ++i)
        mixedRow[i] = mixed(coefficientsAt(ivec2(columns[i].x, row)),
                            coefficientsAt(ivec2(columns[i].y, row)), weights[i]);
}
void main() {
    ivec2 fullSize = combineSizes.xy;
    ivec2 lastTexel = combineSizes.zw - 1;
    ivec2 origin = ivec2(gl_GlobalInvocationID.xy) * ivec2(kColumns, kRows);
    if (origin.x >= fullSize.x || origin.y >= fullSize.y) return;
    int pixelX[kColumns];
    ivec2 columns[kColumns];
    float columnWeights[kColumns];
    for (int i = 0; i < kColumns; ++i) {
        // Columns past the image repeat the last one; they are not stored.
        pixelX[i] = min(origin.x + i, fullSize.x - 1);
        int first;
        texelSpan(pixelX[i], fullSize.x, combineSizes.z, first, columnWeights[i]);
        columns[i] = clamp(ivec2(first, first + 1), 0, lastTexel.x);
    }
    Coefficients above[kColumns];
    Coefficients below[kColumns];
    int loaded = -3;  // the first texel row of above and below: none yet (first is -1 at least)
    int end = min(origin.y + kRows, fullSize.y);
    for (int y = origin.y; y < end; ++y) {
        int first;
        float weight;
        texelSpan(y, fullSize.y, combineSizes.w, first, weight);
        if (first != loaded) {
            // A step of one row at most (the guide is not larger): the lower row is reused.
            if (first == loaded + 1)
                above = below;
            else
                rowCoefficients(clamp(first, 0, lastTexel.y), columns, columnWeights, above);
            rowCoefficients(clamp(first + 1, 0, lastTexel.y), columns, columnWeights, below);
            loaded = first;
        }
        vec3 colours[kColumns];
        float alphas[kColumns];
        for (int i = 0; i < kColumns; ++i) {
            vec4 pixel = inputAt(ivec2(pixelX[i], y));
            colours[i] = clamp(applied(mixed(above[i], below[i], weight), pixel.rgb), 0.0, 1.0);
            alphas[i] = pixel.a;
        }
        storeRow(origin.x, y, colours, alphas);
    }
}
)";

std::string storeText(CombineStore store) {
    if (store == CombineStore::kPackedRgb) return STORE_PACKED_RGB;
    std::string text = STORE_PIXELS_TEMPLATE;
    const char* pixel = "vec4(colours[i], alphas[i])";
    if (store == CombineStore::kBgra) pixel = "vec4(colours[i].bgr, alphas[i])";
    if (store == CombineStore::kOpaqueRgba) pixel = "vec4(colours[i], 1.0)";
    replaceAll(text, "{pixel}", pixel);
    return text;
}

std::string combineText(CombineModel model, CombineStore store, CombineInput input) {
    return std::string(COMPUTE_SHADER_HEADER) + "precision highp int;\n" +
           "layout (local_size_x = " + std::to_string(kCombineGroupX) +
           ", local_size_y = " + std::to_string(kCombineGroupY) + ") in;\n" +
           "const int kColumns = " + std::to_string(kCombineColumns) + ";\n" +
           "const int kRows = " + std::to_string(kCombineRows) + ";\n" +
           "layout (rgba8, binding = 0) writeonly uniform highp image2D resultImage;\n" +
           (input == CombineInput::kRgba8Texture ? INPUT_AT_RGBA8_TEXTURE
                                                 : INPUT_AT_PACKED_RGB8_ROWS) +
           (model == CombineModel::kPerChannel ? PER_CHANNEL_COEFFICIENTS
                                               : BOX_WINDOW_COEFFICIENTS) +
           storeText(store) + COMBINE_MAIN;
}

constexpr int kModelCount = 2;
constexpr int kStoreCount = 4;
constexpr int kInputCount = 2;

}  // namespace

const char* computeCombineText(CombineModel model, CombineStore store, CombineInput input) {
    static const std::vector<std::string> texts = [] {
        std::vector<std::string> all;
        for (int m = 0; m < kModelCount; ++m)
            for (int s = 0; s < kStoreCount; ++s)
                for (int i = 0; i < kInputCount; ++i)
                    all.push_back(combineText(static_cast<CombineModel>(m),
                                              static_cast<CombineStore>(s),
                                              static_cast<CombineInput>(i)));
        return all;
    }();
    const int index = (static_cast<int>(model) * kStoreCount + static_cast<int>(store)) *
                          kInputCount + static_cast<int>(input);
    return texts[static_cast<size_t>(index)].c_str();
}

}  // namespace velmora
