#pragma once

// The row rule of guideFilterGpu's RGB buffers: the full-size input and
// output rows are 3 x width bytes rounded up to 4 when both full sides are
// multiples of 4, else to 2; guide rows are rounded up to 4. Header-only and
// free of GL, so that the tools lay out their buffers by the same rule.

#include <cstddef>

namespace velmora {
namespace guide_pipeline {

constexpr int kGuideRowAlignment = 4;

inline int fullSizeRowAlignment(int srcWidth, int srcHeight) {
    return ((srcWidth | srcHeight) & 3) == 0 ? 4 : 2;
}

// Row pitch in bytes of `width` RGB pixels at `alignment`.
inline size_t rgbRowPitch(int width, int alignment) {
    const size_t bytes = static_cast<size_t>(width) * 3;
    const size_t a = static_cast<size_t>(alignment);
    return (bytes + a - 1) / a * a;
}

}  // namespace guide_pipeline
}  // namespace velmora
