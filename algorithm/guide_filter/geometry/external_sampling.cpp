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

// Each of s' and t' one of s, t, 1 - s or 1 - t, each of s and t used once.
bool swapsAndFlipsOnly(double linear[2][2], const double shift[2]) {
    for (int axis = 0; axis < 2; ++axis) {
        const double a = linear[axis][0], b = linear[axis][1];
        const bool one = (std::fabs(a) == 1.0 && b == 0.0) || (a == 0.0 && std::fabs(b) == 1.0);
        if (!one) return false;
        if (shift[axis] != ((a + b) < 0.0 ? 1.0 : 0.0)) return false;
    }
    return (linear[0][0] != 0.0) != (linear[1][0] != 0.0);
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
    double linear[2][2], shift[2];
    for (int axis = 0; axis < 2; ++axis) {
        const double s = at(m, axis, 0) / w, t = at(m, axis, 1) / w;
        linear[axis][0] = s;
        linear[axis][1] = t;
        shift[axis] = at(m, axis, 3) / w;
        sampling->origin[axis] = static_cast<float>(s * 0.5 * dx + t * 0.5 * dy + shift[axis]);
        sampling->stepX[axis] = static_cast<float>(s * dx);
        sampling->stepY[axis] = static_cast<float>(t * dy);
    }
    sampling->onTexelCentres = swapsAndFlipsOnly(linear, shift);
    if (sampling->onTexelCentres) {
        for (int axis = 0; axis < 2; ++axis) {
            const int a = static_cast<int>(linear[axis][0]), b = static_cast<int>(linear[axis][1]);
            const int side = a != 0 ? width : height;  // of the texture along this axis
            sampling->texelOrigin[axis] = a + b < 0 ? side - 1 : 0;
            sampling->texelStepX[axis] = a;
            sampling->texelStepY[axis] = b;
            sampling->texelLast[axis] = side - 1;
        }
    }
    return true;
}

}  // namespace guide_pipeline
}  // namespace velmora
