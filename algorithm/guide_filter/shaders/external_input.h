#pragma once

// How the passes read a camera's external texture (samplerExternalOES, through
// GL_OES_EGL_image_external_essl3) at the frame's pixels: sampled where the
// host's transform puts each pixel centre (geometry/external_sampling.h),
// from the sampler "externalInput" with the uniforms "externalOrigin",
// "externalStepX", "externalStepY" and "externalOnTexels".
// Internal to the library.

#include <string>

namespace velmora {

// `text` (a whole GLSL text, its first line the #version) with every
// #extension line of the texts pasted into it moved right after that line,
// where GLSL ES wants them.
std::string extensionsFirst(const std::string& text);

// The downscale's `vec3 fetch(ivec2 pixel)`, the extension line first.
extern const char* const EXTERNAL_READ_PIXEL;
// The combine's inputRowAt (formats/pixel_format.h), alpha 1, reading
// "externalInput" in place of "inputTexture", the extension line first.
extern const char* const EXTERNAL_READ_ROW;
// A compute text that stores the frame, pixel by pixel, into the RGBA8 image
// "frameImage" (binding 0) of the frame's size, alpha 1.
extern const char* const EXTERNAL_FRAME_COPY_SHADER;
// Invocations of one work group of EXTERNAL_FRAME_COPY_SHADER, in x and y.
constexpr int kExternalCopyGroup = 8;

}  // namespace velmora
