#include "algorithm/guide_filter/shaders/input_at.h"

namespace velmora {

// highp: llvmpipe honours the default lowp of samplers for texelFetch of RGBA8
// (up to 0.12 steps off), and Mali GPUs evaluate lowp in 16 bits.
const char* const INPUT_AT_RGBA8_TEXTURE = R"(
uniform highp sampler2D inputTexture;
vec4 inputAt(ivec2 pixel) {
    return texelFetch(inputTexture, pixel, 0);
}
)";

}  // namespace velmora
