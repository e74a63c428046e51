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

// The session's passes, in fewer draws and fetches. A_AND_B writes
// coefficient a, rounded to the half-float grid as its target would, and
// b = mG - a mI, once per small pixel as a 32-bit float, to attachments 0 and
// 1; MEANS_OF_COEFFICIENTS fetches nine of each and writes the means of a and
// b to attachments 0 and 1; FETCHED_RESULT is RESULT with the input fetched at
// its texel centre.
extern const char* const A_AND_B_FRAGMENT_SHADER;
extern const char* const MEANS_OF_COEFFICIENTS_FRAGMENT_SHADER;
extern const char* const FETCHED_RESULT_FRAGMENT_SHADER;
// A_AND_B for targets that round half floats toward zero (llvmpipe) rather
// than to nearest.
extern const char* const A_AND_B_TRUNCATED_FRAGMENT_SHADER;

// The texts that write or read 32-bit floats as their bits, for RGBA32UI
// targets (contexts without a 32-bit float colour buffer): the same values as
// MEAN (of the input and of the guide), SMALL_B_BLUR, A_AND_B (both
// roundings) and MEANS_OF_COEFFICIENTS.
extern const char* const MEAN_BITS_FRAGMENT_SHADER;
extern const char* const SMALL_B_BLUR_BITS_FRAGMENT_SHADER;
extern const char* const A_AND_B_BITS_FRAGMENT_SHADER;
extern const char* const A_AND_B_BITS_TRUNCATED_FRAGMENT_SHADER;
extern const char* const MEANS_OF_COEFFICIENTS_BITS_FRAGMENT_SHADER;

extern const char* const COMPUTE_SHADER_HEADER;
// The bodies declare `vec3 fetch(ivec2 pixel)`, the pixel's colour from their
// sampler `srcTexture`; the input's form (formats/) defines it after them.
extern const char* const DOWNSCALE_DIVIDE_BODY;
extern const char* const DOWNSCALE_W_NONDIVIDE_BODY;
extern const char* const DOWNSCALE_H_NONDIVIDE_BODY;
extern const char* const DOWNSCALE_WH_NONDIVIDE_BODY;
// Any size pair, no table: spans and weights in integers from the uniform
// area_sizes = (src width, src height, dst width, dst height).
extern const char* const EXACT_AREA_DOWNSCALE_BODY;

}  // namespace velmora
