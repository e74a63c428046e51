#include "algorithm/guide_filter/shaders/gpu_guide_filter_shaders.h"

#include <string>

namespace velmora {

// Every sampler is declared highp: the default sampler precision of GLSL ES is
// lowp, which Mali GPUs evaluate in 16-bit floats (the variance
// E[I*I] - mean*mean cancels away at that precision), and llvmpipe honours for
// texelFetch of RGBA8 (up to 0.12 steps off), so the bytes would depend on the
// device.

const char* const QUAD_VERTEX_SHADER = R"(#version 300 es
precision highp float;
layout (location = 0) in vec3 aPosition;
layout (location = 1) in vec2 aTexCoord;
out vec2 vTexCoord;
void main() {
    gl_Position = vec4(aPosition, 1.0);
    vTexCoord = aTexCoord;
}
)";

const char* const COPY_FRAGMENT_SHADER = R"(#version 300 es
precision highp float;
in vec2 vTexCoord;
out vec4 fragColor;
uniform highp sampler2D srcTexture;
#define INPUT_CHANNELS rgb
void main() {
    vec4 texel = texture(srcTexture, vTexCoord);
    fragColor = vec4(texel.INPUT_CHANNELS, texel.a);
}
)";

// The means as 32-bit floats: in an RGBA32F target where the context renders
// to one, else as their bits in an RGBA32UI target (colour-renderable on every
// OpenGL ES 3.0 context), never as half floats. The shaders that write or
// read them differ only in the functions storeMean(s) and meanAt.
#define VELMORA_MEAN_MAIN \
    "uniform highp sampler2D srcTexture;\n" \
    "const int size = 9;\n" \
    "uniform vec2 offset[size];\n" \
    "uniform vec2 texsize;\n" \
    "void main() {\n" \
    "    vec3 sum = vec3(0.0);\n" \
    "    for (int i = 0; i < size; ++i) {\n" \
    "        sum += texture(srcTexture, vTexCoord + offset[i] * texsize).rgb;\n" \
    "    }\n" \
    "    storeMean(sum / 9.0);\n" \
    "}\n"

const char* const MEAN_FRAGMENT_SHADER = R"(#version 300 es
precision highp float;
in vec2 vTexCoord;
out vec3 fragColor;
void storeMean(vec3 mean) { fragColor = mean; }
)" VELMORA_MEAN_MAIN;

const char* const MEAN_BITS_FRAGMENT_SHADER = R"(#version 300 es
precision highp float;
in vec2 vTexCoord;
out highp uvec4 fragColor;
void storeMean(vec3 mean) { fragColor = uvec4(floatBitsToUint(mean), 0u); }
)" VELMORA_MEAN_MAIN;

#undef VELMORA_MEAN_MAIN

// srcTexture0 input_scale, srcTexture1 guide. The means come from the same
// nine taps, in registers, never from the means' targets: where those are half
// floats (no 32-bit float colour buffer) E[I*I] - mean*mean cancels to noise.
// The sums run as in the means pass, so with 32-bit float targets the means
// are the bits those targets hold.
const char* const SMALL_A_FRAGMENT_SHADER = R"(#version 300 es
precision highp float;
in vec2 vTexCoord;
out vec4 fragColor;
uniform highp sampler2D srcTexture0;
uniform highp sampler2D srcTexture1;
const int size = 9;
uniform vec2 offset[size];
uniform vec2 texsize;
uniform float EPS;
void main() {
    vec3 sI = vec3(0.0);
    vec3 sG = vec3(0.0);
    vec3 sII = vec3(0.0);
    vec3 sIG = vec3(0.0);
    for (int i = 0; i < size; ++i) {
        vec2 coord = vTexCoord + offset[i] * texsize;
        vec3 I = texture(srcTexture0, coord).rgb;
        vec3 G = texture(srcTexture1, coord).rgb;
        sI += I;
        sG += G;
        sII += I * I;
        sIG += I * G;
    }
    const float blur_ratio = 1.0 / 9.0;
    sII *= blur_ratio;
    sIG *= blur_ratio;
    vec3 mI = sI / 9.0;
    vec3 varI = sII - mI * mI;
    vec3 mG = sG / 9.0;
    vec3 covIG = sIG - mI * mG;
    float eps = EPS / (255.0 * 255.0);
    vec3 a = covIG / (varI + eps);
    fragColor = vec4(a, 1.0);
}
)";

// srcTexture0 input_scale_blur, srcTexture1 guide_blur, srcTexture2 small_a.
// The means are read at texel centres: nearest filtering of RGBA32F, or a
// fetch of the texel clamped to the edge like GL_CLAMP_TO_EDGE.
#define VELMORA_B_BLUR_MAIN \
    "uniform highp sampler2D srcTexture2;\n" \
    "const int size = 9;\n" \
    "uniform vec2 offset[size];\n" \
    "uniform vec2 texsize;\n" \
    "void main() {\n" \
    "    ivec2 centre = ivec2(gl_FragCoord.xy);\n" \
    "    ivec2 last = textureSize(srcTexture2, 0) - 1;\n" \
    "    vec3 sb = vec3(0.0);\n" \
    "    for (int i = 0; i < size; ++i) {\n" \
    "        vec2 coord = vTexCoord + offset[i] * texsize;\n" \
    "        ivec2 texel = clamp(centre + ivec2(offset[i]), ivec2(0), last);\n" \
    "        vec3 mI = meanAt(srcTexture0, coord, texel);\n" \
    "        vec3 mG = meanAt(srcTexture1, coord, texel);\n" \
    "        vec3 a = texture(srcTexture2, coord).rgb;\n" \
    "        vec3 b = mG - a * mI;\n" \
    "        sb += b;\n" \
    "    }\n" \
    "    const float blur_ratio = 1.0 / 9.0;\n" \
    "    sb *= blur_ratio;\n" \
    "    fragColor = vec4(sb, 1.0);\n" \
    "}\n"

const char* const SMALL_B_BLUR_FRAGMENT_SHADER = R"(#version 300 es
precision highp float;
in vec2 vTexCoord;
out vec4 fragColor;
uniform highp sampler2D srcTexture0;
uniform highp sampler2D srcTexture1;
vec3 meanAt(highp sampler2D means, vec2 coord, ivec2 texel) { return texture(means, coord).rgb; }
)" VELMORA_B_BLUR_MAIN;

const char* const SMALL_B_BLUR_BITS_FRAGMENT_SHADER = R"(#version 300 es
precision highp float;
in vec2 vTexCoord;
out vec4 fragColor;
uniform highp usampler2D srcTexture0;
uniform highp usampler2D srcTexture1;
vec3 meanAt(highp usampler2D means, vec2 coord, ivec2 texel) {
    return uintBitsToFloat(texelFetch(means, texel, 0).rgb);
}
)" VELMORA_B_BLUR_MAIN;

#undef VELMORA_B_BLUR_MAIN

// srcTexture0 small_a_blur, srcTexture1 small_b_blur, srcTexture2 input.
const char* const RESULT_FRAGMENT_SHADER = R"(#version 300 es
precision highp float;
in vec2 vTexCoord;
out vec4 fragColor;
uniform highp sampler2D srcTexture0;
uniform highp sampler2D srcTexture1;
uniform highp sampler2D srcTexture2;
#define INPUT_CHANNELS rgb
void main() {
    vec3 A = texture(srcTexture0, vTexCoord).rgb;
    vec3 B = texture(srcTexture1, vTexCoord).rgb;
    vec3 I = texture(srcTexture2, vTexCoord).INPUT_CHANNELS;
    fragColor = vec4(clamp(A * I + B, 0.0, 1.0), 1.0);
}
)";

// The nine taps of `offset` as whole texels, in the same order, so that the
// sums run in the same order; clamped like GL_CLAMP_TO_EDGE.
#define VELMORA_FETCHED_TAPS                                                              \
    "const int size = 9;\n"                                                               \
    "const ivec2 taps[size] = ivec2[size](ivec2(-2, 0), ivec2(-1, 0), ivec2(0, 0),\n"     \
    "    ivec2(1, 0), ivec2(2, 0), ivec2(0, -2), ivec2(0, -1), ivec2(0, 1), ivec2(0, 2));\n"

// srcTexture0 input_scale, srcTexture1 guide. b is made once per small pixel
// from a as its half-float target will hold it (asStored: the target's
// rounding, so that b is the one the per-call passes make from the stored a),
// and kept as a 32-bit float: as a half float mG - a mI would lose the bits
// that cancel in the combine.
#define VELMORA_A_AND_B_MAIN "layout (location = 0) out vec4 smallA;\n" \
"uniform highp sampler2D srcTexture0;\n" \
"uniform highp sampler2D srcTexture1;\n" \
"uniform float EPS;\n" \
VELMORA_FETCHED_TAPS \
    "void main() {\n" \
    "    ivec2 centre = ivec2(gl_FragCoord.xy);\n" \
    "    ivec2 last = textureSize(srcTexture0, 0) - 1;\n" \
    "    vec3 sI = vec3(0.0);\n" \
    "    vec3 sG = vec3(0.0);\n" \
    "    vec3 sII = vec3(0.0);\n" \
    "    vec3 sIG = vec3(0.0);\n" \
    "    for (int i = 0; i < size; ++i) {\n" \
    "        ivec2 texel = clamp(centre + taps[i], ivec2(0), last);\n" \
    "        vec3 I = texelFetch(srcTexture0, texel, 0).rgb;\n" \
    "        vec3 G = texelFetch(srcTexture1, texel, 0).rgb;\n" \
    "        sI += I;\n" \
    "        sG += G;\n" \
    "        sII += I * I;\n" \
    "        sIG += I * G;\n" \
    "    }\n" \
    "    vec3 mI = sI / 9.0;\n" \
    "    vec3 mG = sG / 9.0;\n" \
    "    const float blur_ratio = 1.0 / 9.0;\n" \
    "    sII *= blur_ratio;\n" \
    "    sIG *= blur_ratio;\n" \
    "    vec3 varI = sII - mI * mI;\n" \
    "    vec3 covIG = sIG - mI * mG;\n" \
    "    float eps = EPS / (255.0 * 255.0);\n" \
    "    vec3 a = asStored(covIG / (varI + eps));\n" \
    "    smallA = vec4(a, 1.0);\n" \
    "    storeB(mG - a * mI);\n" \
    "}\n"

// A 32-bit float on the half-float grid: 11 significant bits, or a multiple
// of 2^-24 below 2^-14 (the subnormals); ties of the nearest to even.
#define VELMORA_NEAREST_HALF \
    "vec3 asStored(vec3 v) {\n" \
    "    highp uvec3 bits = floatBitsToUint(v);\n" \
    "    vec3 normal = uintBitsToFloat((bits + 0xFFFu + ((bits >> 13) & 1u)) & 0xFFFFE000u);\n" \
    "    vec3 subnormal = roundEven(v * 16777216.0) / 16777216.0;\n" \
    "    return mix(normal, subnormal, lessThan(abs(v), vec3(1.0 / 16384.0)));\n" \
    "}\n"
#define VELMORA_TOWARD_ZERO_HALF \
    "vec3 asStored(vec3 v) {\n" \
    "    vec3 normal = uintBitsToFloat(floatBitsToUint(v) & 0xFFFFE000u);\n" \
    "    vec3 subnormal = trunc(v * 16777216.0) / 16777216.0;\n" \
    "    return mix(normal, subnormal, lessThan(abs(v), vec3(1.0 / 16384.0)));\n" \
    "}\n"
#define VELMORA_B_AS_FLOAT \
    "#version 300 es\n" \
    "precision highp float;\n" \
    "layout (location = 1) out vec4 smallB;\n" \
    "void storeB(vec3 b) { smallB = vec4(b, 1.0); }\n"
#define VELMORA_B_AS_BITS \
    "#version 300 es\n" \
    "precision highp float;\n" \
    "layout (location = 1) out highp uvec4 smallB;\n" \
    "void storeB(vec3 b) { smallB = uvec4(floatBitsToUint(b), 0u); }\n"

const char* const A_AND_B_FRAGMENT_SHADER =
    VELMORA_B_AS_FLOAT VELMORA_NEAREST_HALF VELMORA_A_AND_B_MAIN;
const char* const A_AND_B_BITS_FRAGMENT_SHADER =
    VELMORA_B_AS_BITS VELMORA_NEAREST_HALF VELMORA_A_AND_B_MAIN;
const char* const A_AND_B_TRUNCATED_FRAGMENT_SHADER =
    VELMORA_B_AS_FLOAT VELMORA_TOWARD_ZERO_HALF VELMORA_A_AND_B_MAIN;
const char* const A_AND_B_BITS_TRUNCATED_FRAGMENT_SHADER =
    VELMORA_B_AS_BITS VELMORA_TOWARD_ZERO_HALF VELMORA_A_AND_B_MAIN;

#undef VELMORA_B_AS_BITS
#undef VELMORA_B_AS_FLOAT
#undef VELMORA_TOWARD_ZERO_HALF
#undef VELMORA_NEAREST_HALF
#undef VELMORA_A_AND_B_MAIN

// srcTexture0 small_a, srcTexture1 small_b: both read at texel centres, so
// fetched, clamped like GL_CLAMP_TO_EDGE.
#define VELMORA_MEANS_OF_COEFFICIENTS_MAIN "layout (location = 0) out vec3 smallABlur;\n" \
"layout (location = 1) out vec4 smallBBlur;\n" \
"uniform highp sampler2D srcTexture0;\n" \
VELMORA_FETCHED_TAPS \
    "void main() {\n" \
    "    ivec2 centre = ivec2(gl_FragCoord.xy);\n" \
    "    ivec2 last = textureSize(srcTexture0, 0) - 1;\n" \
    "    vec3 sa = vec3(0.0);\n" \
    "    vec3 sb = vec3(0.0);\n" \
    "    for (int i = 0; i < size; ++i) {\n" \
    "        ivec2 texel = clamp(centre + taps[i], ivec2(0), last);\n" \
    "        sa += texelFetch(srcTexture0, texel, 0).rgb;\n" \
    "        sb += bAt(texel);\n" \
    "    }\n" \
    "    smallABlur = sa / 9.0;\n" \
    "    const float blur_ratio = 1.0 / 9.0;\n" \
    "    sb *= blur_ratio;\n" \
    "    smallBBlur = vec4(sb, 1.0);\n" \
    "}\n"

const char* const MEANS_OF_COEFFICIENTS_FRAGMENT_SHADER = R"(#version 300 es
precision highp float;
uniform highp sampler2D srcTexture1;
vec3 bAt(ivec2 texel) { return texelFetch(srcTexture1, texel, 0).rgb; }
)" VELMORA_MEANS_OF_COEFFICIENTS_MAIN;

const char* const MEANS_OF_COEFFICIENTS_BITS_FRAGMENT_SHADER = R"(#version 300 es
precision highp float;
uniform highp usampler2D srcTexture1;
vec3 bAt(ivec2 texel) { return uintBitsToFloat(texelFetch(srcTexture1, texel, 0).rgb); }
)" VELMORA_MEANS_OF_COEFFICIENTS_MAIN;

#undef VELMORA_MEANS_OF_COEFFICIENTS_MAIN
#undef VELMORA_FETCHED_TAPS

// srcTexture0 small_a_blur, srcTexture1 small_b_blur, srcTexture2 input.
const char* const FETCHED_RESULT_FRAGMENT_SHADER = R"(#version 300 es
precision highp float;
in vec2 vTexCoord;
out vec4 fragColor;
uniform highp sampler2D srcTexture0;
uniform highp sampler2D srcTexture1;
uniform highp sampler2D srcTexture2;
#define INPUT_CHANNELS rgb
void main() {
    vec3 A = texture(srcTexture0, vTexCoord).rgb;
    vec3 B = texture(srcTexture1, vTexCoord).rgb;
    vec3 I = texelFetch(srcTexture2, ivec2(gl_FragCoord.xy), 0).INPUT_CHANNELS;
    fragColor = vec4(clamp(A * I + B, 0.0, 1.0), 1.0);
}
)";

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

const char* const COMPUTE_SHADER_HEADER = "#version 310 es\n    precision highp float;\n  ";

// Every body returns at once in the invocations of the last work groups that
// lie past the output: their footprints reach beyond the source's edge, where
// OpenGL ES leaves texel fetches undefined.
const char* const DOWNSCALE_DIVIDE_BODY = R"(
uniform highp sampler2D srcTexture;
layout (rgba8, binding = 1) writeonly uniform highp image2D output_image;
uniform ivec2 scale_ratio;
vec3 fetch(ivec2 pixel);
void main() {
    ivec2 pos = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(pos, imageSize(output_image)))) return;
    ivec2 begin = pos * scale_ratio;
    ivec2 end = (pos + 1) * scale_ratio - 1;
    int area = scale_ratio.x * scale_ratio.y;
#ifdef VELMORA_FOOTPRINT_MEAN
    // A ratio of 1 is one pixel, weighed once.
    vec2 lastWeight = vec2(greaterThan(end, begin));
    imageStore(output_image, pos, vec4(footprintMean(begin, end, vec3(1.0, lastWeight.x, 1.0),
                                                     vec3(1.0, lastWeight.y, 1.0), float(area)), 1.0));
#else
    vec3 sum = vec3(0.0);
    for (int x = begin.x; x <= end.x; ++x) {
        for (int y = begin.y; y <= end.y; ++y) {
            sum += fetch(ivec2(x, y));
        }
    }
    imageStore(output_image, pos, vec4(sum / float(area), 1.0));
#endif
}
)";

namespace {

// The two one-table bodies are one text: the table's axis ({a}) walks the
// footprint's pixels by the table, the other axis ({o}) by the whole ratio r.
// wh_params: small block count and big block pixel count of the table's axis,
// then the whole ratio of the other axis.
const char* const SINGLE_TABLE_BODY_TEMPLATE = R"(
uniform highp sampler2D srcTexture;
layout (rgba8, binding = 1) writeonly uniform highp image2D output_image;
uniform ivec3 wh_params;
vec3 fetch(ivec2 pixel);
void main() {
    ivec2 pos = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(pos, imageSize(output_image)))) return;
    int n = wh_params.x;
    int P = wh_params.y;
    int r = wh_params.z;
    int k = pos.{a} / n;
    int {A}0 = k * P;
    vec4 e = {t}_params_info[pos.{a} - k * n];
    int b = int(e.x);
    int t = int(e.y);
    int {o}0 = pos.{o} * r;
    int {o}1 = (pos.{o} + 1) * r - 1;
    float area = float(r) * ({t}_params_info[0].y + {t}_params_info[0].w);
#ifdef VELMORA_FOOTPRINT_MEAN
    vec3 tableWeights = vec3(e.z, e.w, 1.0);
    vec3 otherWeights = vec3(1.0, r > 1 ? 1.0 : 0.0, 1.0);
    imageStore(output_image, pos, vec4(footprintMean({footprint}, area), 1.0));
#else
    vec3 sum = vec3(0.0);
    // mid {lines} whose ratio is 1
    for (int {a} = b + 1; {a} <= t - 1; ++{a}) {
        for (int {o} = {o}0; {o} <= {o}1; ++{o}) {
            sum += fetch({pixel {A}0 + {a}});
        }
    }
    for (int {o} = {o}0; {o} <= {o}1; ++{o}) {
        sum += fetch({pixel {A}0 + b}) * e.z;
        sum += fetch({pixel {A}0 + t}) * e.w;
    }
    imageStore(output_image, pos, vec4(sum / area, 1.0));
#endif
}
)";

// Names of one axis in the template.
struct TableAxis {
    const char* a;      // the table's axis
    const char* o;      // the other axis
    const char* A;      // the table's axis, upper case
    const char* t;      // the table's prefix
    const char* lines;  // what the table's axis counts
    bool tableFirst;    // the table's coordinate is the first of a texel position
};

// "{pixel E}" becomes the pixel position with E on the table's axis.
void expandPixels(std::string& text, const TableAxis& axis) {
    const std::string open = "{pixel ";
    for (size_t at = text.find(open); at != std::string::npos; at = text.find(open, at)) {
        const size_t end = text.find('}', at);
        const std::string along = text.substr(at + open.size(), end - at - open.size());
        const std::string other = axis.o;
        const std::string position = axis.tableFirst ? "ivec2(" + along + ", " + other + ")"
                                                     : "ivec2(" + other + ", " + along + ")";
        text.replace(at, end + 1 - at, position);
    }
}

// The footprint's first and last pixels and the weights of both axes, in x, y order.
std::string footprintArguments(const TableAxis& axis) {
    const auto pixel = [&](const std::string& along, const std::string& other) {
        return axis.tableFirst ? "ivec2(" + along + ", " + other + ")" : "ivec2(" + other + ", " + along + ")";
    };
    return pixel("{A}0 + b", "{o}0") + ", " + pixel("{A}0 + t", "{o}1") + ",\n        " +
           (axis.tableFirst ? "tableWeights, otherWeights" : "otherWeights, tableWeights");
}

std::string singleTableBody(const TableAxis& axis) {
    std::string text = SINGLE_TABLE_BODY_TEMPLATE;
    replaceAll(text, "{footprint}", footprintArguments(axis));
    replaceAll(text, "{A}", axis.A);
    replaceAll(text, "{a}", axis.a);
    expandPixels(text, axis);
    replaceAll(text, "{o}", axis.o);
    replaceAll(text, "{t}", axis.t);
    replaceAll(text, "{lines}", axis.lines);
    return text;
}

const std::string& widthTableBody() {
    static const std::string text = singleTableBody({"x", "y", "X", "w", "columns", true});
    return text;
}

const std::string& heightTableBody() {
    static const std::string text = singleTableBody({"y", "x", "Y", "h", "rows", false});
    return text;
}

}  // namespace

// wh_params: width small block count, width big block pixel count, height ratio.
const char* const DOWNSCALE_W_NONDIVIDE_BODY = widthTableBody().c_str();

// wh_params: height small block count, height big block pixel count, width ratio.
const char* const DOWNSCALE_H_NONDIVIDE_BODY = heightTableBody().c_str();

// wh_params: width small block count, width big block pixel count, height small
// block count, height big block pixel count.
const char* const DOWNSCALE_WH_NONDIVIDE_BODY = R"(
uniform highp sampler2D srcTexture;
layout (rgba8, binding = 1) writeonly uniform highp image2D output_image;
uniform ivec4 wh_params;
vec3 fetch(ivec2 pixel);
void main() {
    ivec2 pos = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(pos, imageSize(output_image)))) return;
    ivec2 n = wh_params.xz;
    ivec2 P = wh_params.yw;
    vec2 size = vec2(w_params_info[0].y + w_params_info[0].w,
                     h_params_info[0].y + h_params_info[0].w);
    ivec2 k = pos / n;
    ivec2 origin = k * P;
    vec4 ew = w_params_info[pos.x - k.x * n.x];
    vec4 eh = h_params_info[pos.y - k.y * n.y];
    int bx = int(ew.x);
    int tx = int(ew.y);
    int by = int(eh.x);
    int ty = int(eh.y);
    float area = size.x * size.y;
#ifdef VELMORA_FOOTPRINT_MEAN
    imageStore(output_image, pos, vec4(footprintMean(origin + ivec2(bx, by), origin + ivec2(tx, ty),
        vec3(ew.zw, 1.0), vec3(eh.zw, 1.0), area), 1.0));
#else
    vec3 sum = vec3(0.0);
    // mid pixel whose ratio is 1
    for (int x = bx + 1; x <= tx - 1; ++x) {
        for (int y = by + 1; y <= ty - 1; ++y) {
            sum += fetch(origin + ivec2(x, y));
        }
    }
    // top and bottom
    for (int x = bx + 1; x <= tx - 1; ++x) {
        sum += fetch(origin + ivec2(x, by)) * eh.z;
        sum += fetch(origin + ivec2(x, ty)) * eh.w;
    }
    // left and right
    for (int y = by + 1; y <= ty - 1; ++y) {
        sum += fetch(origin + ivec2(bx, y)) * ew.z;
        sum += fetch(origin + ivec2(tx, y)) * ew.w;
    }
    // corners
    sum += fetch(origin + ivec2(bx, by)) * ew.z * eh.z;
    sum += fetch(origin + ivec2(bx, ty)) * ew.z * eh.w;
    sum += fetch(origin + ivec2(tx, ty)) * ew.w * eh.w;
    sum += fetch(origin + ivec2(tx, by)) * ew.w * eh.z;
    imageStore(output_image, pos, vec4(sum / area, 1.0));
#endif
}
)";

// Along one axis, in units of 1 / dst: the footprint of pixel p is
// [p * src, (p + 1) * src); source pixel i is [i * dst, (i + 1) * dst). Its
// first and last source pixels weigh their overlap with the footprint, the
// pixels between them weigh dst, so those are summed unweighted and scaled
// once. The weights of one footprint sum to src, so the divisor is
// src.x * src.y. All products stay within src * dst (see exactAreaDownscaleFits).
const char* const EXACT_AREA_DOWNSCALE_BODY = R"(
precision highp int;
uniform highp sampler2D srcTexture;
layout (rgba8, binding = 1) writeonly uniform highp image2D output_image;
uniform ivec4 area_sizes;
vec3 fetch(ivec2 pixel);
// One source row of the footprint, weighted along x. With last == first the
// inner loop is empty and weights.y is 0.
vec3 rowSum(int y, int first, int last, vec3 weights) {
    vec3 inner = vec3(0.0);
    for (int x = first + 1; x < last; ++x) {
        inner += fetch(ivec2(x, y));
    }
    return fetch(ivec2(first, y)) * weights.x + inner * weights.z +
           fetch(ivec2(last, y)) * weights.y;
}
void main() {
    ivec2 pos = ivec2(gl_GlobalInvocationID.xy);
    ivec2 src = area_sizes.xy;
    ivec2 dst = area_sizes.zw;
    if (pos.x >= dst.x || pos.y >= dst.y) return;
    ivec2 begin = pos * src;
    ivec2 end = begin + src;
    ivec2 first = begin / dst;
    ivec2 last = (end - 1) / dst;
    // Weights of the first, the last (0 when it is the first) and every inner
    // source pixel.
    ivec2 firstWeight = min(end, (first + 1) * dst) - begin;
    ivec2 lastWeight = (end - last * dst) * ivec2(greaterThan(last, first));
    vec3 wx = vec3(float(firstWeight.x), float(lastWeight.x), float(dst.x));
    vec3 wy = vec3(float(firstWeight.y), float(lastWeight.y), float(dst.y));
#ifdef VELMORA_FOOTPRINT_MEAN
    imageStore(output_image, pos, vec4(footprintMean(first, last, wx, wy, float(src.x) * float(src.y)), 1.0));
#else
    vec3 inner = vec3(0.0);
    for (int y = first.y + 1; y < last.y; ++y) {
        inner += rowSum(y, first.x, last.x, wx);
    }
    vec3 sum = rowSum(first.y, first.x, last.x, wx) * wy.x + inner * wy.z +
               rowSum(last.y, first.x, last.x, wx) * wy.y;
    imageStore(output_image, pos, vec4(sum / (float(src.x) * float(src.y)), 1.0));
#endif
}
)";

}  // namespace velmora
