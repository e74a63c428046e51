#pragma once

// The photographs that a colourful bench misses, made from a colour photo:
// grey (R = G = B), muted, sepia, grey after a JPEG round trip, and clipped
// highlights. Where the three channels of a window move together, the colour
// model's 3x3 covariance is nearly singular, and only eps holds its inverse.

#include <string>
#include <vector>

#include "tools/velmora_filter/image_io.h"

namespace fidelity {

struct Variant {
    const char* name;
    velmora_tools::RgbImage (*make)(const velmora_tools::RgbImage&);
};

// grey, saturation 3 %, saturation 10 %, sepia, grey JPEG q80 4:2:0, +1 stop.
const std::vector<Variant>& photoVariants();

// The photo area-downscaled to `width` (height in proportion), rounded to 8 bits.
velmora_tools::RgbImage resizedToWidth(const velmora_tools::RgbImage& photo, int width);

}  // namespace fidelity
