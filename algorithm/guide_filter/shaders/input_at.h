#pragma once

// How a full-size pass reads the input: one GLSL function
//     vec4 inputAt(ivec2 pixel)
// (rgb: the pixel's colour, a: its alpha, 0..1) and the sampler it reads,
// `inputTexture`, put in front of the pass's own text. Each constant is one
// layout of the input texture; the passes bind whichever texture holds the
// input to `inputTexture` and never read it otherwise.

namespace velmora {

// An RGBA8 texture of the input's size, one texel a pixel (the session's
// staged input, or the host's texture).
extern const char* const INPUT_AT_RGBA8_TEXTURE;

}  // namespace velmora
