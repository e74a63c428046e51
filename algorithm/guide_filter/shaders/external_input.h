#pragma once

// How the passes read a camera's external texture (samplerExternalOES, through
// GL_OES_EGL_image_external_essl3) at the frame's pixels, from the sampler
// "externalInput": texels fetched where the host's transform only flips or
// turns (a text per turn; uniform "externalTexelLast", the texture's last
// texel), else sampled where it puts each pixel centre ("externalOrigin",
// "externalStepX", "externalStepY"); see geometry/external_sampling.h.
// Internal to the library.

#include <string>

namespace velmora {

// `text` (a whole GLSL text, its first line the #version) with every
// #extension line of the texts pasted into it moved right after that line,
// where GLSL ES wants them.
std::string extensionsFirst(const std::string& text);

// The texts of one way of reading the external texture.
struct ExternalTexts {
    // The downscale's `vec3 fetch(ivec2 pixel)`, the extension line first.
    const char* readPixel;
    // The combine's inputRowAt (formats/pixel_format.h), alpha 1, reading
    // "externalInput" in place of "inputTexture", the extension line first.
    const char* readRow;
    // A compute text that stores the frame, pixel by pixel, into the RGBA8
    // image "frameImage" (binding 0) of the frame's size, alpha 1.
    const char* copyFrame;
};
// Turns of a texture whose texel centres are the frame's pixel centres:
// texel (x, y) of pixel (x, y), its coordinates swapped first (kTurnSwapsAxes),
// then each one subtracted from the last texel's along its axis. 0: upright.
constexpr int kTurnSwapsAxes = 1;
constexpr int kTurnFlipsX = 2;
constexpr int kTurnFlipsY = 4;
constexpr int kTexelTurns = 8;
// The texts that fetch the texels of `turn` (0 to kTexelTurns - 1).
const ExternalTexts& fetchedExternalTexts(int turn);
extern const ExternalTexts kSampledExternalTexts;
// Invocations of one work group of the copy, in x and y.
constexpr int kExternalCopyGroup = 8;

}  // namespace velmora
