#pragma once

// RGB8 rows held as their bytes (formats/rgb8.cpp): the
// rows' bytes as they are in an RGBA8 texture of ceil(3 * width / 4) texels a
// row (byte i of a row is channel i % 4 of texel i / 4; the last texel's
// bytes past the row are padding). The GLSL function
//     vec3 packedRgbAt(highp sampler2D rows, highp ivec2 pixel)
// reads one pixel from it: its three bytes start at byte 3x and lie in one
// texel or straddle two. It fetches the texel of the first byte and the texel
// of the last (the same one when they do not straddle), so no fetch leaves the
// row, and gives the floats that texelFetch of an RGBA8 texel of the same
// bytes gives. highp: 3x overflows a mediump int (16 bits) from x = 10923.

namespace velmora {
namespace guide_pipeline {

// RGBA8 texels that hold a row of `width` RGB8 pixels as its bytes:
// ceil(3 * width / 4), the last one padded where 3 * width is not a multiple of 4.
inline int packedRgbTexels(int width) {
    return static_cast<int>((3 * static_cast<long long>(width) + 3) / 4);
}

}  // namespace guide_pipeline
}  // namespace velmora

#define VELMORA_PACKED_RGB_AT                                                 \
    "vec3 packedRgbAt(highp sampler2D rows, highp ivec2 pixel) {\n"           \
    "    highp int first = 3 * pixel.x;\n"                                    \
    "    vec4 low = texelFetch(rows, ivec2(first >> 2, pixel.y), 0);\n"       \
    "    vec4 high = texelFetch(rows, ivec2((first + 2) >> 2, pixel.y), 0);\n" \
    "    highp int lane = first & 3;\n"                                       \
    "    if (lane == 0) return low.rgb;\n"                                    \
    "    if (lane == 1) return low.gba;\n"                                    \
    "    if (lane == 2) return vec3(low.ba, high.r);\n"                       \
    "    return vec3(low.a, high.rg);\n"                                      \
    "}\n"
