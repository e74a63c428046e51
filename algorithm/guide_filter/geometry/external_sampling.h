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
};

// False when `transform` (column-major, all zeros meaning identity) is not
// finite or not affine in s and t; else the sampling of a `width` x `height`
// frame through it.
bool externalSamplingOf(const float transform[16], int width, int height,
                        ExternalSampling* sampling);

}  // namespace guide_pipeline
}  // namespace velmora
