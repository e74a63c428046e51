/*
 * Turns each colour space's red and blue luma weights into a full set of conversion factors,
 * tabled by colour space and range for the lookup below.
 */
#include "algorithm/guide_filter/formats/yuv_matrix.h"

#include "algorithm/velmora_gpu_image.h"

namespace velmora {
namespace guide_pipeline {
namespace {

// Red is Y + 2(1 - kr)V and blue Y + 2(1 - kb)U; solving the luma sum for green gives its two
// factors. With kr 0.299, rFromV is 1.402.
constexpr YuvMatrix matrixOf(float kr, float kb, bool full) {
    const float kg = 1.0f - kr - kb;
    return {kr,
            kb,
            full ? 0.0f : 16.0f,
            full ? 1.0f : 255.0f / 219.0f,
            full ? 1.0f : 255.0f / 224.0f,
            2.0f * (1.0f - kr),
            2.0f * kb * (1.0f - kb) / kg,
            2.0f * kr * (1.0f - kr) / kg,
            2.0f * (1.0f - kb)};
}

// By colour space, then range (limited, full).
const YuvMatrix kMatrices[3][2] = {
    {matrixOf(0.299f, 0.114f, false), matrixOf(0.299f, 0.114f, true)},
    {matrixOf(0.2126f, 0.0722f, false), matrixOf(0.2126f, 0.0722f, true)},
    {matrixOf(0.2627f, 0.0593f, false), matrixOf(0.2627f, 0.0593f, true)},
};

}  // namespace

bool knownColorSpace(int colorSpace) {
    return colorSpace >= GUIDE_FILTER_GPU_COLOR_SPACE_BT601 &&
           colorSpace <= GUIDE_FILTER_GPU_COLOR_SPACE_BT2020;
}

bool knownRange(int range) {
    return range == GUIDE_FILTER_GPU_RANGE_LIMITED || range == GUIDE_FILTER_GPU_RANGE_FULL;
}

// The colour space indexes the table directly, so it must already satisfy knownColorSpace().
const YuvMatrix& yuvMatrixOf(int colorSpace, int range) {
    return kMatrices[colorSpace][range == GUIDE_FILTER_GPU_RANGE_FULL ? 1 : 0];
}

}  // namespace guide_pipeline
}  // namespace velmora
