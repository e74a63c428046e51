#pragma once

// Exact area downscale: every destination pixel is the mean of the source
// pixels under its footprint, with the covered part of each edge pixel as its
// weight. Spans and weights are integers computed in the shader from the two
// sizes (destination pixel x covers [x * src, (x + 1) * src) in units of
// 1 / dst), so any size pair works and no weight table is needed. Used where
// the weight tables of the table-driven bodies do not close. Internal to the
// library (hidden symbols).

#include <string>

#include <GLES3/gl31.h>

namespace velmora {

// The compute body: srcTexture (texelFetch, level 0), output_image (rgba8,
// binding 1) and the uniform area_sizes = (src width, src height, dst width,
// dst height). Stores vec4(mean rgb, 1.0); invocations outside the destination
// do nothing.
extern const char* const EXACT_AREA_DOWNSCALE_BODY;

struct ExactAreaSizes {
    int srcWidth;
    int srcHeight;
    int dstWidth;
    int dstHeight;
};

// Invocations of one work group along x and y.
struct ExactAreaGroup {
    int x;
    int y;
};

// True when all sizes are positive and the body's 32-bit integer arithmetic
// cannot overflow: src * dst <= INT32_MAX on each axis (any pair up to
// 32768 x 32768 passes).
bool exactAreaDownscaleFits(const ExactAreaSizes& sizes);

// The complete compute shader: header, work-group size, body.
std::string exactAreaDownscaleSource(ExactAreaGroup group);

// With `program` (built from exactAreaDownscaleSource(group)) current: sets
// area_sizes, samples `srcTexture` on unit 0, writes `dstTexture` (immutable
// RGBA8, dstWidth x dstHeight) through image unit 1, dispatches the groups
// that cover the destination and waits for the stores to become visible to
// texture fetches and image loads.
void dispatchExactAreaDownscale(GLuint program, GLuint srcTexture, GLuint dstTexture,
                                const ExactAreaSizes& sizes, ExactAreaGroup group);

}  // namespace velmora
