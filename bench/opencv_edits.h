#pragma once

// The fidelity bench's local edits done by OpenCV: contrast-limited adaptive
// histogram equalisation and edge-aware (bilateral) smoothing. Each takes and
// gives colour on the 0..1 scale; the photo and its guide go through the same
// function, with the sizes in proportion to the image's width.

#include "cpu_colour_filter.h"

namespace fidelity {

// CLAHE of the L channel of Lab (8-bit L, clip limit 2, 8x8 tiles); a and b kept.
velmora_test::ColourPlanes clahe(const velmora_test::ColourPlanes& in);

// cv::bilateralFilter, sigma colour 40 steps; sigma space 7 pixels and a 9-pixel
// window at 2560 pixels wide, in proportion at other widths (3 pixels at least).
velmora_test::ColourPlanes edgeAwareSmoothing(const velmora_test::ColourPlanes& in);

}  // namespace fidelity
