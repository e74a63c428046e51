#include "algorithm/guide_filter/shaders/box_model_shaders.h"

#include <initializer_list>
#include <string>
#include <vector>

#include "algorithm/guide_filter/shaders/gpu_guide_filter_shaders.h"

namespace velmora {

// The colour fits' solve of S a = v for the symmetric S = cov(I) + eps Id,
// through S's lower Cholesky factor L (S = L L^T). Where the three channels of
// a window move together, S is nearly singular: its adjugate and determinant
// cancel to a few bits there (their error grows with the square of S's
// condition number, to A's entries in the thousands on grey windows, which
// the half floats then turn into blocks), the Cholesky solve's error only
// with the condition number. S's pivots are at least eps in exact
// arithmetic, so no rounding is let take one below it.
const char* const CHOLESKY_SOLVE_SHADER = R"(
struct Cholesky { float l11, l21, l31, l22, l32, l33; };
Cholesky choleskyOf(float srr, float sgg, float sbb, float srg, float srb, float sgb, float eps) {
    Cholesky c;
    c.l11 = sqrt(max(srr, eps));
    c.l21 = srg / c.l11;
    c.l31 = srb / c.l11;
    c.l22 = sqrt(max(sgg - c.l21 * c.l21, eps));
    c.l32 = (sgb - c.l31 * c.l21) / c.l22;
    c.l33 = sqrt(max(sbb - c.l31 * c.l31 - c.l32 * c.l32, eps));
    return c;
}
// x with L L^T x = v.
vec3 solve(Cholesky c, vec3 v) {
    float y1 = v.x / c.l11;
    float y2 = (v.y - c.l21 * y1) / c.l22;
    float y3 = (v.z - c.l31 * y1 - c.l32 * y2) / c.l33;
    float x3 = y3 / c.l33;
    float x2 = (y2 - c.l32 * x3) / c.l22;
    float x1 = (y1 - c.l21 * x2 - c.l31 * x3) / c.l11;
    return vec3(x1, x2, x3);
}
)";

namespace {

// What every pass declares: the guide's size and the box radius. Each pass
// is then its walk (sliding or direct), what it sums (`sums`: what texelAt
// reads of a texel, added to them by addToSums) and what it stores of the
// sums (storeSums), and the walk's main.
const char* const VERSION_AND_SIZE = R"(#version 310 es
precision highp float;
precision highp int;
precision highp sampler2DArray;
uniform ivec2 size;
uniform int radius;
float boxArea() { return float((2 * radius + 1) * (2 * radius + 1)); }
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

const char* const SLIDING_MAIN = R"(
void main() {
    if (!startSegment()) return;
    for (int i = 0; i < sums.length(); ++i) sums[i] = vec4(0.0);
    for (int d = -radius; d <= radius; ++d) addToSums(texelAt(boxTexel(0, d)), 1.0);
    for (int step = 0; step < steps(); ++step) {
        if (step > 0) {
            addToSums(texelAt(boxTexel(step, radius)), 1.0);
            addToSums(texelAt(boxTexel(step, -radius - 1)), -1.0);
        }
        storeSums(boxTexel(step, 0));
    }
}
)";

// The direct passes (the 3x3 default window) sum the whole box of each texel:
// fewer passes and no sums stored between them. An invocation makes kRows
// texels one above the other and reads each row of their boxes once (texel
// fetches are most of llvmpipe's cost here), adding a texel to every box it
// is in, each box in the order of its rows; groups of kDirectGroupWidth x
// kDirectGroupHeight invocations.
const char* const DIRECT_PASS = R"(
layout (local_size_x = {groupWidth}, local_size_y = {groupHeight}) in;
const int kRows = {directRows};
)";

const char* const DIRECT_MAIN = R"(
void main() {
    ivec2 first = ivec2(gl_GlobalInvocationID.x, int(gl_GlobalInvocationID.y) * kRows);
    if (any(greaterThanEqual(first, size))) return;
    vec4 boxes[kRows][kSums];
    for (int k = 0; k < kRows; ++k)
        for (int i = 0; i < kSums; ++i) boxes[k][i] = vec4(0.0);
    for (int row = -1; row <= kRows; ++row) {
        for (int dx = -1; dx <= 1; ++dx) {
            Texel texel = texelAt(clamp(first + ivec2(dx, row), ivec2(0), size - 1));
            // Constant bounds throughout: the loops unroll and the boxes stay in registers.
            for (int k = 0; k < kRows; ++k) {
                if (abs(row - k) > 1) continue;
                sums = boxes[k];
                addToSums(texel, 1.0);
                boxes[k] = sums;
            }
        }
    }
    for (int k = 0; k < kRows; ++k) {
        if (first.y + k >= size.y) return;
        sums = boxes[k];
        storeSums(first + ivec2(0, k));
    }
}
)";

// The products of the input scale and the guide. The values are centred on
// 0.5 before they are multiplied: the covariances are differences of means of
// products, and centred values cancel less of their 24 bits away. 21 sums in
// six vec4s: I, p.r | p.gb, I.rr, I.gg | I.bb, I.rg, I.rb, I.gb | p.r I,
// p.g I.r | p.g I.gb, p.b I.rg | p.b I.b.
const char* const SUMS_OF_PRODUCTS = R"(
layout (binding = 0) uniform highp sampler2D inputScale;
layout (binding = 1) uniform highp sampler2D guide;
const int kSums = 6;
vec4 sums[kSums];
struct Texel { vec3 I; vec3 p; };
Texel texelAt(ivec2 texel) {
    vec3 I = texelFetch(inputScale, texel, 0).rgb - 0.5;
    return Texel(I, texelFetch(guide, texel, 0).rgb - 0.5);
}
void addToSums(Texel texel, float sign) {
    vec3 I = texel.I;
    vec3 p = texel.p;
    sums[0] += sign * vec4(I, p.r);
    sums[1] += sign * vec4(p.gb, I.rg * I.rg);
    sums[2] += sign * vec4(I.b * I.b, I.r * I.g, I.r * I.b, I.g * I.b);
    sums[3] += sign * vec4(p.r * I, p.g * I.r);
    sums[4] += sign * vec4(p.g * I.gb, p.b * I.rg);
    sums[5].x += sign * p.b * I.b;
}
)";

// The layers of an array summed as they are: kSums of them, set before this
// piece by SIX_LAYERS (the row sums of the products, as the statistics pass
// stored them) or THREE_LAYERS (A and b or their row sums, one layer an
// output channel).
const char* const SIX_LAYERS = "const int kSums = 6;";
const char* const THREE_LAYERS = "const int kSums = 3;";
const char* const SUMS_OF_LAYERS = R"(
layout (binding = 0) uniform highp sampler2DArray source;
vec4 sums[kSums];
struct Texel { vec4 layers[kSums]; };
Texel texelAt(ivec2 texel) {
    Texel t;
    for (int i = 0; i < kSums; ++i) t.layers[i] = texelFetch(source, ivec3(texel, i), 0);
    return t;
}
void addToSums(Texel texel, float sign) {
    for (int i = 0; i < kSums; ++i) sums[i] += sign * texel.layers[i];
}
)";

// The sums as they are, one layer each: the row sums the sliding passes sum again.
const char* const STORE_SUMS = R"(
layout (rgba32f, binding = 0) writeonly uniform highp image2DArray rowSumsOut;
void storeSums(ivec2 texel) {
    for (int i = 0; i < kSums; ++i) imageStore(rowSumsOut, ivec3(texel, i), sums[i]);
}
)";


// From the sums of the products over the box: colour 1, A = cov(p, I)
// (cov(I) + eps Id)^-1, each row of A solving S a = cov(p_i, I)
// (CHOLESKY_SOLVE_SHADER); colour 0, the per-channel model's diagonal A. b is kept for input centred
// on 0.5 (b + 0.5 A), and in the colour model for output centred on 0.5 too
// (the combine adds "outputCentre"): it is then the fit's departure from
// mid-grey at mid-grey, near 0 on grey and muted pictures, where a half float
// is finest. Kept within the output's range (0..1, the per-channel model), a
// half float holds b to 1/16 of an 8-bit step, which on smooth pictures whose
// fit is within 0.1 step of the truth cost up to 2 dB at radius 8.
const char* const STORE_COEFFICIENTS = R"(
layout (rgba32f, binding = 0) writeonly uniform highp image2DArray coefficients;
uniform float eps;
uniform bool colour;
void storeSums(ivec2 texel) {
    float n = boxArea();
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
        Cholesky c = choleskyOf(srr, sgg, sbb, srg, srb, sgb, eps);
        A = transpose(mat3(solve(c, crossR), solve(c, crossG), solve(c, crossB)));
    } else {
        A = mat3(vec3(crossR.r / srr, 0.0, 0.0), vec3(0.0, crossG.g / sgg, 0.0),
                 vec3(0.0, 0.0, crossB.b / sbb));
    }
    vec3 b = mP - A * mI + (colour ? 0.0 : 0.5);
    mat3 rows = transpose(A);
    imageStore(coefficients, ivec3(texel, 0), vec4(rows[0], b.r));
    imageStore(coefficients, ivec3(texel, 1), vec4(rows[1], b.g));
    imageStore(coefficients, ivec3(texel, 2), vec4(rows[2], b.b));
}
)";

// llvmpipe's rgba16f image stores round toward zero (phones round to
// nearest): b came out about 1/20 of an 8-bit step low on average, one byte in
// 25 of the output. Values already on the half-float grid store exactly on
// either, so each mean is rounded to its nearest half float first.
const char* const NEAREST_HALF = R"(
vec4 nearestHalf(vec4 v) {
    ivec4 e;
    frexp(v, e);
    e = max(e, ivec4(-13));  // the subnormals' fixed step, 2^-24
    return ldexp(round(ldexp(v, 11 - e)), e - 11);
}
)";

// The means of A and b in three 2D images rather than the layers of an
// array: what the combine filters.
const char* const STORE_MEANS = R"(
layout (rgba16f, binding = 0) writeonly uniform highp image2D meanR;
layout (rgba16f, binding = 1) writeonly uniform highp image2D meanG;
layout (rgba16f, binding = 2) writeonly uniform highp image2D meanB;
void storeSums(ivec2 texel) {
    float n = boxArea();
    imageStore(meanR, texel, nearestHalf(sums[0] / n));
    imageStore(meanG, texel, nearestHalf(sums[1] / n));
    imageStore(meanB, texel, nearestHalf(sums[2] / n));
}
)";

// One output channel (a mask, matte or depth map) from a colour input. The
// colour fit: 13 sums in four vec4s, I, p | I.rr, I.gg, I.bb, I.rg | I.rb,
// I.gb, p I.rg | p I.b; p is the guide's one channel, centred as I is.
const char* const SUMS_OF_MAP_PRODUCTS = R"(
layout (binding = 0) uniform highp sampler2D inputScale;
layout (binding = 1) uniform highp sampler2D guide;
const int kSums = 4;
vec4 sums[kSums];
struct Texel { vec3 I; float p; };
Texel texelAt(ivec2 texel) {
    vec3 I = texelFetch(inputScale, texel, 0).rgb - 0.5;
    return Texel(I, texelFetch(guide, texel, 0).r - 0.5);
}
void addToSums(Texel texel, float sign) {
    vec3 I = texel.I;
    float p = texel.p;
    sums[0] += sign * vec4(I, p);
    sums[1] += sign * vec4(I * I, I.r * I.g);
    sums[2] += sign * vec4(I.r * I.b, I.g * I.b, p * I.rg);
    sums[3].x += sign * p * I.b;
}
)";

// The map's A (three weights) and b from the sums over the box: A = cov(p, I)
// (cov(I) + eps Id)^-1 through CHOLESKY_SOLVE_SHADER, b for input centred on 0.5.
const char* const STORE_MAP_COEFFICIENTS = R"(
layout (rgba32f, binding = 0) writeonly uniform highp image2DArray coefficients;
uniform float eps;
void storeSums(ivec2 texel) {
    float n = boxArea();
    vec3 mI = sums[0].xyz / n;
    float mP = sums[0].w / n;
    float srr = sums[1].x / n - mI.r * mI.r + eps;
    float sgg = sums[1].y / n - mI.g * mI.g + eps;
    float sbb = sums[1].z / n - mI.b * mI.b + eps;
    float srg = sums[1].w / n - mI.r * mI.g;
    float srb = sums[2].x / n - mI.r * mI.b;
    float sgb = sums[2].y / n - mI.g * mI.b;
    vec3 cross = vec3(sums[2].zw, sums[3].x) / n - mP * mI;
    vec3 A = solve(choleskyOf(srr, sgg, sbb, srg, srb, sgb, eps), cross);
    imageStore(coefficients, ivec3(texel, 0), vec4(A, mP - dot(A, mI) + 0.5));
}
)";

// The per-channel fit of a map: from the input's luma Y ("luma": the weights
// of R, G and B, summing to 1, so that a grey input is its own luma). One
// vec4 of sums: Y, p, Y Y, p Y.
const char* const SUMS_OF_LUMA_PRODUCTS = R"(
layout (binding = 0) uniform highp sampler2D inputScale;
layout (binding = 1) uniform highp sampler2D guide;
const int kSums = 1;
vec4 sums[kSums];
struct Texel { float Y; float p; };
Texel texelAt(ivec2 texel) {
    float Y = dot(luma, texelFetch(inputScale, texel, 0).rgb) - 0.5;
    return Texel(Y, texelFetch(guide, texel, 0).r - 0.5);
}
void addToSums(Texel texel, float sign) {
    sums[0] += sign * vec4(texel.Y, texel.p, texel.Y * texel.Y, texel.p * texel.Y);
}
)";

// a = cov(p, Y) / (var Y + eps), kept as the weights a * luma on I, so that
// the combine applies it as it applies the colour fit.
const char* const STORE_LUMA_COEFFICIENTS = R"(
layout (rgba32f, binding = 0) writeonly uniform highp image2DArray coefficients;
uniform float eps;
void storeSums(ivec2 texel) {
    vec4 m = sums[0] / boxArea();
    float a = (m.w - m.y * m.x) / (m.z - m.x * m.x + eps);
    imageStore(coefficients, ivec3(texel, 0), vec4(a * luma, m.y - a * m.x + 0.5));
}
)";

const char* const FOUR_LAYERS = "const int kSums = 4;";
const char* const ONE_LAYER = "const int kSums = 1;";

// The map's one mean of A and b, rounded as STORE_MEANS rounds.
const char* const STORE_MAP_MEANS = R"(
layout (rgba16f, binding = 0) writeonly uniform highp image2D meanR;
void storeSums(ivec2 texel) {
    imageStore(meanR, texel, nearestHalf(sums[0] / boxArea()));
}
)";

// The pieces in order, with the segment length the dispatch counts with.
std::string shaderOf(std::initializer_list<const char*> pieces) {
    std::string text;
    for (const char* piece : pieces) text += piece;
    replaceAll(text, "{segment}", std::to_string(kBoxSegment));
    replaceAll(text, "{groupWidth}", std::to_string(kDirectGroupWidth));
    replaceAll(text, "{groupHeight}", std::to_string(kDirectGroupHeight));
    replaceAll(text, "{directRows}", std::to_string(kDirectRows));
    return text;
}

// What a fit's passes sum and store: its uniforms, the products of the
// input scale and the guide, their row sums as layers, the coefficients' store.
struct FitPieces {
    const char* uniforms;
    const char* products;
    const char* solver;  // what storeCoefficients calls
    const char* statisticsLayers;
    const char* storeCoefficients;
    const char* coefficientLayers;
    const char* storeMeans;
};

FitPieces piecesOf(BoxFit fit) {
    switch (fit) {
        case BoxFit::kMapColour:
            return {"", SUMS_OF_MAP_PRODUCTS, CHOLESKY_SOLVE_SHADER, FOUR_LAYERS, STORE_MAP_COEFFICIENTS,
                    ONE_LAYER, STORE_MAP_MEANS};
        case BoxFit::kMapLuma:
            return {"uniform vec3 luma;\n", SUMS_OF_LUMA_PRODUCTS, "", ONE_LAYER,
                    STORE_LUMA_COEFFICIENTS, ONE_LAYER, STORE_MAP_MEANS};
        case BoxFit::kColour:
        case BoxFit::kPerChannel:
            break;
    }
    return {"", SUMS_OF_PRODUCTS, CHOLESKY_SOLVE_SHADER, SIX_LAYERS, STORE_COEFFICIENTS, THREE_LAYERS,
            STORE_MEANS};
}

std::string textOf(BoxFit fit, BoxStep step) {
    const FitPieces p = piecesOf(fit);
    switch (step) {
        case BoxStep::kStatisticsRows:
            return shaderOf(
                {VERSION_AND_SIZE, p.uniforms, SLIDING_PASS, p.products, STORE_SUMS, SLIDING_MAIN});
        case BoxStep::kCoefficients:
            return shaderOf({VERSION_AND_SIZE, p.uniforms, SLIDING_PASS, p.statisticsLayers,
                             SUMS_OF_LAYERS, p.solver, p.storeCoefficients, SLIDING_MAIN});
        case BoxStep::kCoefficientRows:
            return shaderOf({VERSION_AND_SIZE, SLIDING_PASS, p.coefficientLayers, SUMS_OF_LAYERS,
                             STORE_SUMS, SLIDING_MAIN});
        case BoxStep::kCoefficientMeans:
            return shaderOf({VERSION_AND_SIZE, SLIDING_PASS, p.coefficientLayers, SUMS_OF_LAYERS,
                             NEAREST_HALF, p.storeMeans, SLIDING_MAIN});
        case BoxStep::kDirectCoefficients:
            return shaderOf({VERSION_AND_SIZE, p.uniforms, DIRECT_PASS, p.products, p.solver,
                             p.storeCoefficients, DIRECT_MAIN});
        case BoxStep::kDirectMeans:
            break;
    }
    return shaderOf({VERSION_AND_SIZE, DIRECT_PASS, p.coefficientLayers, SUMS_OF_LAYERS,
                     NEAREST_HALF, p.storeMeans, DIRECT_MAIN});
}

constexpr int kFitCount = 4;
constexpr int kStepCount = 6;

}  // namespace

const char* boxShaderText(BoxFit fit, BoxStep step) {
    static const std::vector<std::string> texts = [] {
        std::vector<std::string> all;
        for (int f = 0; f < kFitCount; ++f)
            for (int s = 0; s < kStepCount; ++s)
                all.push_back(textOf(static_cast<BoxFit>(f), static_cast<BoxStep>(s)));
        return all;
    }();
    return texts[static_cast<size_t>(static_cast<int>(fit) * kStepCount + static_cast<int>(step))]
        .c_str();
}

int boxOutputChannels(BoxFit fit) {
    return fit == BoxFit::kMapColour || fit == BoxFit::kMapLuma ? 1 : 3;
}

const char* const BOX_STATISTICS_ROWS_SHADER = boxShaderText(BoxFit::kColour, BoxStep::kStatisticsRows);
const char* const BOX_COEFFICIENTS_SHADER = boxShaderText(BoxFit::kColour, BoxStep::kCoefficients);
const char* const BOX_COEFFICIENT_ROWS_SHADER =
    boxShaderText(BoxFit::kColour, BoxStep::kCoefficientRows);
const char* const BOX_COEFFICIENT_MEANS_SHADER =
    boxShaderText(BoxFit::kColour, BoxStep::kCoefficientMeans);
const char* const BOX_DIRECT_COEFFICIENTS_SHADER =
    boxShaderText(BoxFit::kColour, BoxStep::kDirectCoefficients);
const char* const BOX_DIRECT_MEANS_SHADER = boxShaderText(BoxFit::kColour, BoxStep::kDirectMeans);

// srcTexture0 the input; the coefficients of each output channel on units 1 to 3.
const char* const BOX_COMBINE_FRAGMENT_SHADER = R"(#version 300 es
precision highp float;
in vec2 vTexCoord;
out vec4 fragColor;
uniform highp sampler2D srcTexture0;
uniform highp sampler2D coefficientsR;
uniform highp sampler2D coefficientsG;
uniform highp sampler2D coefficientsB;
uniform float outputCentre;
#define INPUT_CHANNELS rgb
void main() {
    vec3 I = texelFetch(srcTexture0, ivec2(gl_FragCoord.xy), 0).INPUT_CHANNELS - 0.5;
    vec4 r = texture(coefficientsR, vTexCoord);
    vec4 g = texture(coefficientsG, vTexCoord);
    vec4 b = texture(coefficientsB, vTexCoord);
    vec3 result = vec3(dot(r.xyz, I), dot(g.xyz, I), dot(b.xyz, I)) +
                  (vec3(r.w, g.w, b.w) + outputCentre);
    fragColor = vec4(clamp(result, 0.0, 1.0), 1.0);
}
)";

// A map's one output channel from its one texture of A and b, unclamped:
// "asBits", the 32 bits of the value in the four bytes of an RGBA8 target
// (no float colour buffer is needed; the format turns them into its values);
// else the value in red (a host's one-channel texture).
// highp int: a fragment shader's default is mediump, which Mesa (and Mali)
// evaluate in 16 bits, and the bits are 32.
const char* const BOX_MAP_COMBINE_FRAGMENT_SHADER = R"(#version 300 es
precision highp float;
precision highp int;
in vec2 vTexCoord;
out vec4 fragColor;
uniform highp sampler2D srcTexture0;
uniform highp sampler2D coefficientsR;
uniform bool asBits;
#define INPUT_CHANNELS rgb
void main() {
    vec3 I = texelFetch(srcTexture0, ivec2(gl_FragCoord.xy), 0).INPUT_CHANNELS - 0.5;
    vec4 r = texture(coefficientsR, vTexCoord);
    float value = dot(r.xyz, I) + r.w;
    uint bits = floatBitsToUint(value);
    vec4 bytes = vec4(uvec4(bits, bits >> 8, bits >> 16, bits >> 24) & 255u) / 255.0;
    fragColor = asBits ? bytes : vec4(value, 0.0, 0.0, 1.0);
}
)";

}  // namespace velmora
