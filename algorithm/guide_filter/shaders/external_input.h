#pragma once

// How the passes read a camera's external texture (samplerExternalOES, through
// GL_OES_EGL_image_external_essl3) at the frame's pixels: sampled where the
// host's transform puts each pixel centre (geometry/external_sampling.h),
// from the sampler "externalInput" with the uniforms "externalOrigin",
// "externalStepX", "externalStepY" and "externalOnTexels".
// Internal to the library.

#include <string>

namespace velmora {

// `text` (a whole GLSL text, its first line the #version) with the extension
// enabled after that line.
std::string withExternalInput(const std::string& text);

// The downscale's `vec3 fetch(ivec2 pixel)`.
extern const char* const DOWNSCALE_EXTERNAL_INPUT_FETCH;
// The combine's inputRowAt (input_at.h), alpha 1, reading "externalInput" in
// place of "inputTexture".
extern const char* const INPUT_AT_EXTERNAL_TEXTURE;
// A compute text that stores the frame, pixel by pixel, into the RGBA8 image
// "frameImage" (binding 0) of the frame's size, alpha 1.
extern const char* const EXTERNAL_FRAME_COPY_SHADER;
// Invocations of one work group of EXTERNAL_FRAME_COPY_SHADER, in x and y.
constexpr int kExternalCopyGroup = 8;

}  // namespace velmora
