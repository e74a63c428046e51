#pragma once

#include <cstddef>
#include <vector>

#include "tools/velmora_filter/image_io.h"

namespace velmora_tools {

// guideFilterGpu reads and writes rows at the pixel-store alignment it uploads
// with: the full-size input and output rows are 3 x width rounded up to 4 when
// both sides are multiples of 4, else to 2; guide rows are rounded up to 4.
constexpr int kGuideRowAlignment = 4;
int fullSizeRowAlignment(int width, int height);
size_t rowPitch(int width, int alignment);

// Copies packed rows into a buffer of `height` rows at the pitch for
// `alignment`; the padding bytes are 0.
std::vector<unsigned char> toPitchedRows(const RgbImage& image, int alignment);
// The inverse: packs `height` rows of `width` pixels read at that pitch.
RgbImage fromPitchedRows(const std::vector<unsigned char>& rows, int width, int height,
                         int alignment);

}  // namespace velmora_tools
