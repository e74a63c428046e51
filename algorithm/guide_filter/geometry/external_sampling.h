#pragma once

// Where the passes sample a camera's external texture: the host's
// texture-coordinate transform applied to the frame's pixel centres, as an
// origin and one step per pixel along each axis (the transform is affine, so
// pixel (x, y) is sampled at origin + x * stepX + y * stepY). Internal to the
// library (hidden symbols).

namespace velmora {
namespace guide_pipeline {

struct ExternalSampling {
    float origin[2] = {0.5f, 0.5f};  // where pixel (0, 0) is sampled
    float stepX[2] = {1.0f, 0.0f};
    float stepY[2] = {0.0f, 1.0f};
    // The transform only flips, swaps or shifts by whole sides, so that every
    // pixel centre of a frame of the texture's (possibly swapped) size is
    // sampled at a texel centre.
    bool onTexelCentres = true;
    // Then pixel (x, y) is texel texelOrigin + x * texelStepX + y * texelStepY
    // of a texture whose last texel is texelLast.
    int texelOrigin[2] = {0, 0};
    int texelStepX[2] = {1, 0};
    int texelStepY[2] = {0, 1};
    int texelLast[2] = {0, 0};
};

// False when `transform` (column-major, all zeros meaning identity) is not
// finite or not affine in s and t; else the sampling of a `width` x `height`
// frame through it.
bool externalSamplingOf(const float transform[16], int width, int height,
                        ExternalSampling* sampling);

}  // namespace guide_pipeline
}  // namespace velmora
