#pragma once

// How the combine reads the input: one GLSL function
//     void inputRowAt(highp ivec2 origin, out vec4 pixels[4])
// giving the four pixels of a row from `origin` (its x a multiple of 4; rgb:
// a pixel's colour, a: its alpha, 0..1; pixels past the row's end hold any
// value), and the sampler it reads, `inputTexture`, put in front of the
// pass's own text. Each constant is one layout of the input texture; the
// passes bind whichever texture holds the input to `inputTexture` and never
// read it otherwise.

namespace velmora {

// Pixels inputRowAt gives: four pixels of packed RGB8 rows are three texels.
constexpr int kInputRowPixels = 4;

// An RGBA8 texture of the input's size, one texel a pixel (the session's
// staged input, or the host's texture).
extern const char* const INPUT_AT_RGBA8_TEXTURE;
// The session's upload of RGB8 rows: their bytes in an RGBA8 texture of
// ceil(3 * width / 4) texels a row (shaders/packed_rgb_rows.h); alpha 1.
extern const char* const INPUT_AT_PACKED_RGB8_ROWS;

}  // namespace velmora
