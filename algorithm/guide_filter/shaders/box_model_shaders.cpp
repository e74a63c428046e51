#include "algorithm/guide_filter/shaders/box_model_shaders.h"

#include <initializer_list>
#include <string>

#include "algorithm/guide_filter/shaders/gpu_guide_filter_shaders.h"

namespace velmora {
namespace {

// What every pass declares: the guide's size and the box radius.
const char* const VERSION_AND_SIZE = R"(#version 310 es
precision highp float;
precision highp int;
precision highp sampler2DArray;
uniform ivec2 size;
uniform int radius;
)";

// The sliding passes move a box of 2r+1 texels along one axis (`axis`: (1, 0)
// rows, (0, 1) columns), clamped to the edge as the per-channel passes'
// texture wrap is: an invocation walks a segment of kSegment texels, summing
// its first box in full and then adding the texel that enters and taking
// away the one that leaves, so that a wide box costs about as little as a
// narrow one. 128 invocations a group, one a line across the axis; the
// dispatch covers (lines, segments).
const char* const SLIDING_PASS = R"(
layout (local_size_x = 128, local_size_y = 1) in;
const int kSegment = {segment};
uniform ivec2 axis;
ivec2 along = ivec2(0);  // the texel where the segment starts
int segmentEnd = 0;      // one past its last step along the axis
int steps() { return min(kSegment, segmentEnd); }
ivec2 boxTexel(int step, int d) {
    return clamp(along + axis * (step + d), ivec2(0), size - 1);
}
// False for an invocation beyond the image; sets `along` and `segmentEnd`.
bool startSegment() {
    ivec2 across = ivec2(1) - axis;
    int line = int(gl_GlobalInvocationID.x);
    int first = int(gl_GlobalInvocationID.y) * kSegment;
    int lines = size.x * across.x + size.y * across.y;
    int length = size.x * axis.x + size.y * axis.y;
    if (line >= lines || first >= length) return false;
    along = across * line + axis * first;
    segmentEnd = length - first;
    return true;
}
)";

// The direct passes (the 3x3 default window) sum the whole box of each texel:
// fewer passes and no sums stored between them. 16x8 invocations a group,
// one a texel.
const char* const DIRECT_PASS = R"(
layout (local_size_x = 16, local_size_y = 8) in;
)";

// The values are centred on 0.5 before they are multiplied: the covariances
// are differences of means of products, and centred values cancel less of
// their 24 bits away. 21 sums in six vec4s: I, p.r | p.gb, I.rr, I.gg |
// I.bb, I.rg, I.rb, I.gb | p.r I, p.g I.r | p.g I.gb, p.b I.rg | p.b I.b.
const char* const PRODUCTS = R"(
layout (binding = 0) uniform highp sampler2D shrunkInput;
layout (binding = 1) uniform highp sampler2D guide;
vec4 sums[6];
void addProducts(ivec2 texel, float sign) {
    vec3 I = texelFetch(shrunkInput, texel, 0).rgb - 0.5;
    vec3 p = texelFetch(guide, texel, 0).rgb - 0.5;
    sums[0] += sign * vec4(I, p.r);
    sums[1] += sign * vec4(p.gb, I.rg * I.rg);
    sums[2] += sign * vec4(I.b * I.b, I.r * I.g, I.r * I.b, I.g * I.b);
    sums[3] += sign * vec4(p.r * I, p.g * I.r);
    sums[4] += sign * vec4(p.g * I.gb, p.b * I.rg);
    sums[5].x += sign * p.b * I.b;
}
)";

// From `sums` over a box of n texels: colour 1, A = cov(p, I) (cov(I) +
// eps Id)^-1 from the adjugate of the symmetric matrix; colour 0, the
// per-channel model's diagonal A. b is kept for input centred on 0.5
// (b + 0.5 A): it then stays within the output's range and its half float
// holds it to about 1/4 of an 8-bit step.
const char* const COEFFICIENTS_OF_SUMS = R"(
layout (rgba32f, binding = 0) writeonly uniform highp image2DArray coefficients;
uniform float eps;
uniform bool colour;
void storeCoefficients(ivec2 texel, float n) {
    vec3 mI = sums[0].xyz / n;
    vec3 mP = vec3(sums[0].w, sums[1].xy) / n;
    // cov(I), symmetric, with eps on the diagonal; cross[i] = cov(p_i, I).
    float srr = sums[1].z / n - mI.r * mI.r + eps;
    float sgg = sums[1].w / n - mI.g * mI.g + eps;
    float sbb = sums[2].x / n - mI.b * mI.b + eps;
    float srg = sums[2].y / n - mI.r * mI.g;
    float srb = sums[2].z / n - mI.r * mI.b;
    float sgb = sums[2].w / n - mI.g * mI.b;
    vec3 crossR = sums[3].xyz / n - mP.r * mI;
    vec3 crossG = vec3(sums[3].w, sums[4].xy) / n - mP.g * mI;
    vec3 crossB = vec3(sums[4].zw, sums[5].x) / n - mP.b * mI;
    mat3 A;  // A[c] is column c: the weights of input channel c
    if (colour) {
        vec3 c0 = vec3(sgg * sbb - sgb * sgb, srb * sgb - srg * sbb, srg * sgb - srb * sgg);
        vec3 c1 = vec3(c0.y, srr * sbb - srb * srb, srb * srg - srr * sgb);
        vec3 c2 = vec3(c0.z, c1.z, srr * sgg - srg * srg);
        float det = srr * c0.x + srg * c0.y + srb * c0.z;
        mat3 inverse = mat3(c0, c1, c2) / det;
        A = transpose(inverse * mat3(crossR, crossG, crossB));
    } else {
        A = mat3(vec3(crossR.r / srr, 0.0, 0.0), vec3(0.0, crossG.g / sgg, 0.0),
                 vec3(0.0, 0.0, crossB.b / sbb));
    }
    vec3 b = mP - A * mI + 0.5;
    mat3 rows = transpose(A);
    imageStore(coefficients, ivec3(texel, 0), vec4(rows[0], b.r));
    imageStore(coefficients, ivec3(texel, 1), vec4(rows[1], b.g));
    imageStore(coefficients, ivec3(texel, 2), vec4(rows[2], b.b));
}
)";

// Three 2D images rather than the layers of an array: what the combine
// filters. n: the box's texel count.
const char* const STORE_MEANS = R"(
layout (rgba16f, binding = 0) writeonly uniform highp image2D meanR;
layout (rgba16f, binding = 1) writeonly uniform highp image2D meanG;
layout (rgba16f, binding = 2) writeonly uniform highp image2D meanB;
void storeMeans(ivec2 texel, vec4 m[3], float n) {
    imageStore(meanR, texel, m[0] / n);
    imageStore(meanG, texel, m[1] / n);
    imageStore(meanB, texel, m[2] / n);
}
)";

const char* const STATISTICS_ROWS_MAIN = R"(
layout (rgba32f, binding = 0) writeonly uniform highp image2DArray rowSums;
void main() {
    if (!startSegment()) return;
    for (int i = 0; i < 6; ++i) sums[i] = vec4(0.0);
    for (int d = -radius; d <= radius; ++d) addProducts(boxTexel(0, d), 1.0);
    for (int step = 0; step < steps(); ++step) {
        if (step > 0) {
            addProducts(boxTexel(step, radius), 1.0);
            addProducts(boxTexel(step, -radius - 1), -1.0);
        }
        for (int i = 0; i < 6; ++i) imageStore(rowSums, ivec3(boxTexel(step, 0), i), sums[i]);
    }
}
)";

const char* const COEFFICIENTS_OF_ROW_SUMS_MAIN = R"(
layout (binding = 0) uniform highp sampler2DArray rowSums;
vec4 sums[6];
void addRows(ivec2 texel, float sign) {
    for (int i = 0; i < 6; ++i) sums[i] += sign * texelFetch(rowSums, ivec3(texel, i), 0);
}
)";

const char* const SLIDING_COEFFICIENTS_MAIN = R"(
void main() {
    if (!startSegment()) return;
    float n = float((2 * radius + 1) * (2 * radius + 1));
    for (int i = 0; i < 6; ++i) sums[i] = vec4(0.0);
    for (int d = -radius; d <= radius; ++d) addRows(boxTexel(0, d), 1.0);
    for (int step = 0; step < steps(); ++step) {
        if (step > 0) {
            addRows(boxTexel(step, radius), 1.0);
            addRows(boxTexel(step, -radius - 1), -1.0);
        }
        storeCoefficients(boxTexel(step, 0), n);
    }
}
)";

// The coefficients of each texel's box, the layers of `source`, slid along the axis.
const char* const SLIDING_COEFFICIENT_SUMS = R"(
layout (binding = 0) uniform highp sampler2DArray source;
vec4 m[3];
void addTexel(ivec2 texel, float sign) {
    for (int i = 0; i < 3; ++i) m[i] += sign * texelFetch(source, ivec3(texel, i), 0);
}
void storeSums(ivec2 texel);  // defined by the piece after this one
void main() {
    if (!startSegment()) return;
    for (int i = 0; i < 3; ++i) m[i] = vec4(0.0);
    for (int d = -radius; d <= radius; ++d) addTexel(boxTexel(0, d), 1.0);
    for (int step = 0; step < steps(); ++step) {
        if (step > 0) {
            addTexel(boxTexel(step, radius), 1.0);
            addTexel(boxTexel(step, -radius - 1), -1.0);
        }
        storeSums(boxTexel(step, 0));
    }
}
)";

const char* const STORE_COEFFICIENT_ROWS = R"(
layout (rgba32f, binding = 0) writeonly uniform highp image2DArray rowSumsOut;
void storeSums(ivec2 texel) {
    for (int i = 0; i < 3; ++i) imageStore(rowSumsOut, ivec3(texel, i), m[i]);
}
)";

const char* const STORE_COLUMN_MEANS = R"(
void storeSums(ivec2 texel) {
    storeMeans(texel, m, float((2 * radius + 1) * (2 * radius + 1)));
}
)";

const char* const DIRECT_COEFFICIENTS_MAIN = R"(
void main() {
    ivec2 pos = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(pos, size))) return;
    for (int i = 0; i < 6; ++i) sums[i] = vec4(0.0);
    for (int dy = -radius; dy <= radius; ++dy) {
        for (int dx = -radius; dx <= radius; ++dx) {
            addProducts(clamp(pos + ivec2(dx, dy), ivec2(0), size - 1), 1.0);
        }
    }
    storeCoefficients(pos, float((2 * radius + 1) * (2 * radius + 1)));
}
)";

const char* const DIRECT_MEANS_MAIN = R"(
layout (binding = 0) uniform highp sampler2DArray source;
void main() {
    ivec2 pos = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(pos, size))) return;
    vec4 m[3] = vec4[3](vec4(0.0), vec4(0.0), vec4(0.0));
    for (int dy = -radius; dy <= radius; ++dy) {
        for (int dx = -radius; dx <= radius; ++dx) {
            ivec2 texel = clamp(pos + ivec2(dx, dy), ivec2(0), size - 1);
            for (int i = 0; i < 3; ++i) m[i] += texelFetch(source, ivec3(texel, i), 0);
        }
    }
    storeMeans(pos, m, float((2 * radius + 1) * (2 * radius + 1)));
}
)";

// The pieces in order, with the segment length the dispatch counts with.
std::string shaderOf(std::initializer_list<const char*> pieces) {
    std::string text;
    for (const char* piece : pieces) text += piece;
    replaceAll(text, "{segment}", std::to_string(kBoxSegment));
    return text;
}

const std::string& statisticsRowsShader() {
    static const std::string text =
        shaderOf({VERSION_AND_SIZE, SLIDING_PASS, PRODUCTS, STATISTICS_ROWS_MAIN});
    return text;
}

const std::string& coefficientsShader() {
    static const std::string text = shaderOf({VERSION_AND_SIZE, SLIDING_PASS,
                                              COEFFICIENTS_OF_ROW_SUMS_MAIN, COEFFICIENTS_OF_SUMS,
                                              SLIDING_COEFFICIENTS_MAIN});
    return text;
}

const std::string& coefficientRowsShader() {
    static const std::string text = shaderOf(
        {VERSION_AND_SIZE, SLIDING_PASS, SLIDING_COEFFICIENT_SUMS, STORE_COEFFICIENT_ROWS});
    return text;
}

const std::string& coefficientMeansShader() {
    static const std::string text = shaderOf(
        {VERSION_AND_SIZE, SLIDING_PASS, STORE_MEANS, SLIDING_COEFFICIENT_SUMS, STORE_COLUMN_MEANS});
    return text;
}

const std::string& directCoefficientsShader() {
    static const std::string text = shaderOf(
        {VERSION_AND_SIZE, DIRECT_PASS, PRODUCTS, COEFFICIENTS_OF_SUMS, DIRECT_COEFFICIENTS_MAIN});
    return text;
}

const std::string& directMeansShader() {
    static const std::string text =
        shaderOf({VERSION_AND_SIZE, DIRECT_PASS, STORE_MEANS, DIRECT_MEANS_MAIN});
    return text;
}

}  // namespace

const char* const BOX_STATISTICS_ROWS_SHADER = statisticsRowsShader().c_str();
const char* const BOX_COEFFICIENTS_SHADER = coefficientsShader().c_str();
const char* const BOX_COEFFICIENT_ROWS_SHADER = coefficientRowsShader().c_str();
const char* const BOX_COEFFICIENT_MEANS_SHADER = coefficientMeansShader().c_str();
const char* const BOX_DIRECT_COEFFICIENTS_SHADER = directCoefficientsShader().c_str();
const char* const BOX_DIRECT_MEANS_SHADER = directMeansShader().c_str();

// srcTexture0 the input; the coefficients of each output channel on units 1 to 3.
const char* const BOX_COMBINE_FRAGMENT_SHADER = R"(#version 300 es
precision highp float;
in vec2 vTexCoord;
out vec4 fragColor;
uniform highp sampler2D srcTexture0;
uniform highp sampler2D coefficientsR;
uniform highp sampler2D coefficientsG;
uniform highp sampler2D coefficientsB;
void main() {
    vec3 I = texelFetch(srcTexture0, ivec2(gl_FragCoord.xy), 0).rgb - 0.5;
    vec4 r = texture(coefficientsR, vTexCoord);
    vec4 g = texture(coefficientsG, vTexCoord);
    vec4 b = texture(coefficientsB, vTexCoord);
    vec3 result = vec3(dot(r.xyz, I), dot(g.xyz, I), dot(b.xyz, I)) + vec3(r.w, g.w, b.w);
    fragColor = vec4(clamp(result, 0.0, 1.0), 1.0);
}
)";

}  // namespace velmora
