#pragma once

// GLSL texts of the guided filter. The six quad texts are complete GLSL ES 3.00
// shaders; the downscale bodies become a GLSL ES 3.10 compute shader once the
// header, a work-group size and (for the fractional bodies) the uniform block
// of their weight tables are put in front of them and one of the input
// fetches after them.

#include <string>

namespace velmora {

// Every `from` in `text` becomes `to`: how texts are made from their templates.
void replaceAll(std::string& text, const std::string& from, const std::string& to);

extern const char* const QUAD_VERTEX_SHADER;
extern const char* const COPY_FRAGMENT_SHADER;
extern const char* const MEAN_FRAGMENT_SHADER;
extern const char* const SMALL_A_FRAGMENT_SHADER;
extern const char* const SMALL_B_BLUR_FRAGMENT_SHADER;
extern const char* const RESULT_FRAGMENT_SHADER;

// The session's passes: the same values as the texts above, with fewer draws.
// Textures that the texts above sample only at texel centres are read with
// texelFetch (the same texel, without filtering); the half-float coefficients
// keep their filtered samples at the same coordinates. MEANS_AND_A writes the
// means of input_scale and guide and coefficient a to attachments 0, 1, 2;
// MEANS_OF_COEFFICIENTS writes the means of a and b to attachments 0 and 1.
extern const char* const MEANS_AND_A_FRAGMENT_SHADER;
extern const char* const MEANS_OF_COEFFICIENTS_FRAGMENT_SHADER;
extern const char* const FETCHED_RESULT_FRAGMENT_SHADER;

// The texts that write or read the means, for means held as the bits of
// 32-bit floats in RGBA32UI targets (contexts without a 32-bit float colour
// buffer): the same values as MEAN (of the input and of the guide),
// SMALL_B_BLUR, MEANS_AND_A and MEANS_OF_COEFFICIENTS.
extern const char* const MEAN_BITS_FRAGMENT_SHADER;
extern const char* const SMALL_B_BLUR_BITS_FRAGMENT_SHADER;
extern const char* const MEANS_AND_A_BITS_FRAGMENT_SHADER;
extern const char* const MEANS_OF_COEFFICIENTS_BITS_FRAGMENT_SHADER;

extern const char* const COMPUTE_SHADER_HEADER;
// How the bodies read the full-size input: they declare
// `vec3 fetch(ivec2 pixel)`, the pixel's colour from their sampler
// `srcTexture`, and one of these defines it after them: one texel a pixel, or
// the session's packed RGB8 rows (shaders/packed_rgb_rows.h). Both give the
// same floats for the same pixels.
extern const char* const DOWNSCALE_INPUT_FETCH;
extern const char* const DOWNSCALE_PACKED_INPUT_FETCH;
extern const char* const DOWNSCALE_DIVIDE_BODY;
extern const char* const DOWNSCALE_W_NONDIVIDE_BODY;
extern const char* const DOWNSCALE_H_NONDIVIDE_BODY;
extern const char* const DOWNSCALE_WH_NONDIVIDE_BODY;
// Any size pair, no table: spans and weights in integers from the uniform
// area_sizes = (src width, src height, dst width, dst height).
extern const char* const EXACT_AREA_DOWNSCALE_BODY;

}  // namespace velmora
