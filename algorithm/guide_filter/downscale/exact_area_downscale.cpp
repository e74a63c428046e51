#include "algorithm/guide_filter/downscale/exact_area_downscale.h"

#include <climits>

#include "algorithm/guide_filter/gpu_guide_filter_shaders.h"

namespace velmora {
namespace {

constexpr GLuint kSourceUnit = 0;
constexpr GLuint kImageUnit = 1;

bool axisFits(int src, int dst) {
    return src > 0 && dst > 0 && static_cast<long long>(src) * dst <= INT_MAX;
}

int groupsCovering(int size, int groupSize) { return (size + groupSize - 1) / groupSize; }

}  // namespace

// Along one axis, in units of 1 / dst: the footprint of pixel p is
// [p * src, (p + 1) * src); source pixel i is [i * dst, (i + 1) * dst). Its
// first and last source pixels weigh their overlap with the footprint, the
// pixels between them weigh dst, so those are summed unweighted and scaled
// once. The weights of one footprint sum to src, so the divisor is
// src.x * src.y. All products stay within src * dst (see exactAreaDownscaleFits).
const char* const EXACT_AREA_DOWNSCALE_BODY = R"(
precision highp int;
uniform sampler2D srcTexture;
layout (rgba8, binding = 1) writeonly uniform highp image2D output_image;
uniform ivec4 area_sizes;
vec3 fetch(int x, int y) {
    return texelFetch(srcTexture, ivec2(x, y), 0).rgb;
}
// One source row of the footprint, weighted along x. With last == first the
// inner loop is empty and weights.y is 0.
vec3 rowSum(int y, int first, int last, vec3 weights) {
    vec3 inner = vec3(0.0);
    for (int x = first + 1; x < last; ++x) {
        inner += fetch(x, y);
    }
    return fetch(first, y) * weights.x + inner * weights.z + fetch(last, y) * weights.y;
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
    vec3 inner = vec3(0.0);
    for (int y = first.y + 1; y < last.y; ++y) {
        inner += rowSum(y, first.x, last.x, wx);
    }
    vec3 sum = rowSum(first.y, first.x, last.x, wx) * wy.x + inner * wy.z +
               rowSum(last.y, first.x, last.x, wx) * wy.y;
    imageStore(output_image, pos, vec4(sum / (float(src.x) * float(src.y)), 1.0));
}
)";

bool exactAreaDownscaleFits(const ExactAreaSizes& s) {
    return axisFits(s.srcWidth, s.dstWidth) && axisFits(s.srcHeight, s.dstHeight);
}

std::string exactAreaDownscaleSource(ExactAreaGroup group) {
    std::string text = COMPUTE_SHADER_HEADER;
    text += "\nlayout (local_size_x =" + std::to_string(group.x) +
            ",local_size_y =" + std::to_string(group.y) + ",local_size_z = 1) in;\n";
    text += EXACT_AREA_DOWNSCALE_BODY;
    return text;
}

void dispatchExactAreaDownscale(GLuint program, GLuint srcTexture, GLuint dstTexture,
                                const ExactAreaSizes& s, ExactAreaGroup group) {
    glUniform4i(glGetUniformLocation(program, "area_sizes"), s.srcWidth, s.srcHeight, s.dstWidth,
                s.dstHeight);
    glActiveTexture(GL_TEXTURE0 + kSourceUnit);
    glBindTexture(GL_TEXTURE_2D, srcTexture);
    glUniform1i(glGetUniformLocation(program, "srcTexture"), kSourceUnit);
    glBindImageTexture(kImageUnit, dstTexture, 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_RGBA8);
    glDispatchCompute(groupsCovering(s.dstWidth, group.x), groupsCovering(s.dstHeight, group.y), 1);
    glMemoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT | GL_TEXTURE_FETCH_BARRIER_BIT);
}

}  // namespace velmora
