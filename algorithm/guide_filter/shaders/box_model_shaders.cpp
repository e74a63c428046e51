#include "algorithm/guide_filter/shaders/box_model_shaders.h"

#include <string>

namespace velmora {
namespace {

// Every pass: 16x8 invocations, one a texel of the guide's size `size`,
// summing 2r+1 texels along `axis` ((1, 0) rows, (0, 1) columns), clamped to
// the edge as the per-channel passes' texture wrap is.
const char* const BOX_PASS_HEADER = R"(#version 310 es
precision highp float;
precision highp int;
precision highp sampler2DArray;
layout (local_size_x = 16, local_size_y = 8) in;
uniform ivec2 size;
uniform int radius;
ivec2 boxTexel(ivec2 pos, ivec2 axis, int d) {
    return clamp(pos + axis * d, ivec2(0), size - 1);
}
)";

// The values are centred on 0.5 before they are multiplied: the covariances
// are differences of means of products, and centred values cancel less of
// their 24 bits away.
const char* const STATISTICS_ROWS_BODY = R"(
layout (binding = 0) uniform highp sampler2D shrunkInput;
layout (binding = 1) uniform highp sampler2D guide;
layout (rgba32f, binding = 0) writeonly uniform highp image2DArray rowSums;
void main() {
    ivec2 pos = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(pos, size))) return;
    vec4 s0 = vec4(0.0);
    vec4 s1 = vec4(0.0);
    vec4 s2 = vec4(0.0);
    vec4 s3 = vec4(0.0);
    vec4 s4 = vec4(0.0);
    float s5 = 0.0;
    for (int d = -radius; d <= radius; ++d) {
        ivec2 texel = boxTexel(pos, ivec2(1, 0), d);
        vec3 I = texelFetch(shrunkInput, texel, 0).rgb - 0.5;
        vec3 p = texelFetch(guide, texel, 0).rgb - 0.5;
        s0 += vec4(I, p.r);
        s1 += vec4(p.gb, I.rg * I.rg);
        s2 += vec4(I.b * I.b, I.r * I.g, I.r * I.b, I.g * I.b);
        s3 += vec4(p.r * I, p.g * I.r);
        s4 += vec4(p.g * I.gb, p.b * I.rg);
        s5 += p.b * I.b;
    }
    imageStore(rowSums, ivec3(pos, 0), s0);
    imageStore(rowSums, ivec3(pos, 1), s1);
    imageStore(rowSums, ivec3(pos, 2), s2);
    imageStore(rowSums, ivec3(pos, 3), s3);
    imageStore(rowSums, ivec3(pos, 4), s4);
    imageStore(rowSums, ivec3(pos, 5), vec4(s5, 0.0, 0.0, 0.0));
}
)";

// colour 1: A = cov(p, I) (cov(I) + eps Id)^-1 from the adjugate of the
// symmetric matrix; colour 0: the per-channel model's diagonal A. b is kept
// for input centred on 0.5 (b + 0.5 A): it then stays within the output's
// range and its half float holds it to about 1/4 of an 8-bit step.
const char* const COEFFICIENTS_BODY = R"(
layout (binding = 0) uniform highp sampler2DArray rowSums;
layout (rgba32f, binding = 0) writeonly uniform highp image2DArray coefficients;
uniform float eps;
uniform bool colour;
vec4 columnMean(ivec2 pos, int layer, float n) {
    vec4 sum = vec4(0.0);
    for (int d = -radius; d <= radius; ++d) {
        sum += texelFetch(rowSums, ivec3(boxTexel(pos, ivec2(0, 1), d), layer), 0);
    }
    return sum / n;
}
void main() {
    ivec2 pos = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(pos, size))) return;
    float n = float((2 * radius + 1) * (2 * radius + 1));
    vec4 m0 = columnMean(pos, 0, n);
    vec4 m1 = columnMean(pos, 1, n);
    vec4 m2 = columnMean(pos, 2, n);
    vec4 m3 = columnMean(pos, 3, n);
    vec4 m4 = columnMean(pos, 4, n);
    vec4 m5 = columnMean(pos, 5, n);
    vec3 mI = m0.xyz;
    vec3 mP = vec3(m0.w, m1.xy);
    // cov(I), symmetric, with eps on the diagonal; cross[i] = cov(p_i, I).
    float srr = m1.z - mI.r * mI.r + eps;
    float sgg = m1.w - mI.g * mI.g + eps;
    float sbb = m2.x - mI.b * mI.b + eps;
    float srg = m2.y - mI.r * mI.g;
    float srb = m2.z - mI.r * mI.b;
    float sgb = m2.w - mI.g * mI.b;
    vec3 crossR = m3.xyz - mP.r * mI;
    vec3 crossG = vec3(m3.w, m4.xy) - mP.g * mI;
    vec3 crossB = vec3(m4.zw, m5.x) - mP.b * mI;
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
    imageStore(coefficients, ivec3(pos, 0), vec4(rows[0], b.r));
    imageStore(coefficients, ivec3(pos, 1), vec4(rows[1], b.g));
    imageStore(coefficients, ivec3(pos, 2), vec4(rows[2], b.b));
}
)";

// {format} is the stored format of the sums, {axis} the axis summed, {n} the
// divisor of the sums.
const char* const COEFFICIENT_BOX_BODY_TEMPLATE = R"(
layout (binding = 0) uniform highp sampler2DArray source;
layout ({format}, binding = 0) writeonly uniform highp image2DArray sums;
void main() {
    ivec2 pos = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(pos, size))) return;
    float n = {n};
    for (int layer = 0; layer < 3; ++layer) {
        vec4 sum = vec4(0.0);
        for (int d = -radius; d <= radius; ++d) {
            sum += texelFetch(source, ivec3(boxTexel(pos, {axis}, d), layer), 0);
        }
        imageStore(sums, ivec3(pos, layer), sum / n);
    }
}
)";

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

std::string coefficientBoxShader(const char* format, const char* axis, const char* divisor) {
    std::string text = std::string(BOX_PASS_HEADER) + COEFFICIENT_BOX_BODY_TEMPLATE;
    replaceAll(text, "{format}", format);
    replaceAll(text, "{axis}", axis);
    replaceAll(text, "{n}", divisor);
    return text;
}

const std::string& statisticsRowsShader() {
    static const std::string text = std::string(BOX_PASS_HEADER) + STATISTICS_ROWS_BODY;
    return text;
}

const std::string& coefficientsShader() {
    static const std::string text = std::string(BOX_PASS_HEADER) + COEFFICIENTS_BODY;
    return text;
}

const std::string& coefficientRowsShader() {
    static const std::string text = coefficientBoxShader("rgba32f", "ivec2(1, 0)", "1.0");
    return text;
}

const std::string& coefficientMeansShader() {
    static const std::string text =
        coefficientBoxShader("rgba16f", "ivec2(0, 1)", "float((2 * radius + 1) * (2 * radius + 1))");
    return text;
}

}  // namespace

const char* const BOX_STATISTICS_ROWS_SHADER = statisticsRowsShader().c_str();
const char* const BOX_COEFFICIENTS_SHADER = coefficientsShader().c_str();
const char* const BOX_COEFFICIENT_ROWS_SHADER = coefficientRowsShader().c_str();
const char* const BOX_COEFFICIENT_MEANS_SHADER = coefficientMeansShader().c_str();

// srcTexture0 the input; the coefficients on unit 1, one layer an output channel.
const char* const BOX_COMBINE_FRAGMENT_SHADER = R"(#version 300 es
precision highp float;
in vec2 vTexCoord;
out vec4 fragColor;
uniform highp sampler2D srcTexture0;
uniform highp sampler2DArray coefficients;
void main() {
    vec3 I = texelFetch(srcTexture0, ivec2(gl_FragCoord.xy), 0).rgb - 0.5;
    vec4 r = texture(coefficients, vec3(vTexCoord, 0.0));
    vec4 g = texture(coefficients, vec3(vTexCoord, 1.0));
    vec4 b = texture(coefficients, vec3(vTexCoord, 2.0));
    vec3 result = vec3(dot(r.xyz, I), dot(g.xyz, I), dot(b.xyz, I)) + vec3(r.w, g.w, b.w);
    fragColor = vec4(clamp(result, 0.0, 1.0), 1.0);
}
)";

}  // namespace velmora
