#include "algorithm/guide_filter/geometry/external_sampling.h"

#include <cmath>

namespace velmora {
namespace guide_pipeline {
namespace {

// Element of row `row` and column `column` of a column-major 4x4 matrix.
double at(const float m[16], int row, int column) { return m[column * 4 + row]; }

bool allZero(const float m[16]) {
    for (int i = 0; i < 16; ++i)
        if (m[i] != 0.0f) return false;
    return true;
}

}  // namespace

bool externalSamplingOf(const float transform[16], int width, int height,
                        ExternalSampling* sampling) {
    static const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const float* m = allZero(transform) ? kIdentity : transform;
    for (int i = 0; i < 16; ++i)
        if (!std::isfinite(m[i])) return false;
    // (s, t, 0, 1) maps to w = m30 s + m31 t + m33: affine only when w is constant.
    const double w = at(m, 3, 3);
    if (at(m, 3, 0) != 0.0 || at(m, 3, 1) != 0.0 || w == 0.0) return false;
    // Pixel centres in double, so that a rotation or a flip lands on texel centres.
    const double dx = 1.0 / width, dy = 1.0 / height;
    for (int axis = 0; axis < 2; ++axis) {
        const double s = at(m, axis, 0) / w, t = at(m, axis, 1) / w, shift = at(m, axis, 3) / w;
        sampling->origin[axis] = static_cast<float>(s * 0.5 * dx + t * 0.5 * dy + shift);
        sampling->stepX[axis] = static_cast<float>(s * dx);
        sampling->stepY[axis] = static_cast<float>(t * dy);
    }
    return true;
}

}  // namespace guide_pipeline
}  // namespace velmora
