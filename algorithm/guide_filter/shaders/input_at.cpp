#include "algorithm/guide_filter/shaders/input_at.h"

#include "algorithm/guide_filter/shaders/packed_rgb_rows.h"

namespace velmora {

// highp: llvmpipe honours the default lowp of samplers for texelFetch of RGBA8
// (up to 0.12 steps off), and Mali GPUs evaluate lowp in 16 bits.
const char* const INPUT_AT_RGBA8_TEXTURE = R"(
uniform highp sampler2D inputTexture;
vec4 inputAt(ivec2 pixel) {
    return texelFetch(inputTexture, pixel, 0);
}
)";

const char* const INPUT_AT_PACKED_RGB8_ROWS =
    "\nuniform highp sampler2D inputTexture;\n" VELMORA_PACKED_RGB_AT
    "vec4 inputAt(highp ivec2 pixel) {\n"
    "    return vec4(packedRgbAt(inputTexture, pixel), 1.0);\n"
    "}\n";

}  // namespace velmora
