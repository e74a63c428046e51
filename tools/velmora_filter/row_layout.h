#pragma once

#include <cstddef>
#include <vector>

#include "algorithm/guide_filter/geometry/row_rule.h"
#include "tools/velmora_filter/image_io.h"

namespace velmora_tools {

// guideFilterGpu's row rule, from the library's own header.
using velmora::guide_pipeline::fullSizeRowAlignment;
using velmora::guide_pipeline::kGuideRowAlignment;
inline size_t rowPitch(int width, int alignment) {
    return velmora::guide_pipeline::rgbRowPitch(width, alignment);
}

// Copies packed rows into a buffer of `height` rows at the pitch for
// `alignment`; the padding bytes are 0.
std::vector<unsigned char> toPitchedRows(const RgbImage& image, int alignment);
// The inverse: packs `height` rows of `width` pixels read at that pitch.
RgbImage fromPitchedRows(const std::vector<unsigned char>& rows, int width, int height,
                         int alignment);

}  // namespace velmora_tools
