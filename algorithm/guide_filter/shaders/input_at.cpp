#include "algorithm/guide_filter/shaders/input_at.h"

namespace velmora {

// Fetches past the row's end are clamped to its last texel.
// highp: llvmpipe honours the default lowp of samplers for texelFetch of RGBA8
// (up to 0.12 steps off), and Mali GPUs evaluate lowp in 16 bits.
const char* const INPUT_AT_RGBA8_TEXTURE = R"(
uniform highp sampler2D inputTexture;
void inputRowAt(highp ivec2 origin, out vec4 pixels[4]) {
    highp int last = textureSize(inputTexture, 0).x - 1;
    for (int i = 0; i < 4; ++i)
        pixels[i] = texelFetch(inputTexture, ivec2(min(origin.x + i, last), origin.y), 0);
}
)";

// The row's bytes from 3 * origin.x on are the three texels from
// 3 * origin.x / 4: three fetches for four pixels, the bytes the one-pixel
// read (packed_rgb_rows.h) gives. highp: 3x overflows a mediump int (16 bits)
// from x = 10923.
const char* const INPUT_AT_PACKED_RGB8_ROWS = R"(
uniform highp sampler2D inputTexture;
void inputRowAt(highp ivec2 origin, out vec4 pixels[4]) {
    highp int texel = origin.x / 4 * 3;
    highp int last = textureSize(inputTexture, 0).x - 1;
    vec4 t0 = texelFetch(inputTexture, ivec2(texel, origin.y), 0);
    vec4 t1 = texelFetch(inputTexture, ivec2(min(texel + 1, last), origin.y), 0);
    vec4 t2 = texelFetch(inputTexture, ivec2(min(texel + 2, last), origin.y), 0);
    pixels[0] = vec4(t0.rgb, 1.0);
    pixels[1] = vec4(t0.a, t1.rg, 1.0);
    pixels[2] = vec4(t1.ba, t2.r, 1.0);
    pixels[3] = vec4(t2.gba, 1.0);
}
)";

}  // namespace velmora
