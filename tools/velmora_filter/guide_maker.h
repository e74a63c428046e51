#pragma once

#include <string>

#include "tools/velmora_filter/image_io.h"

namespace velmora_tools {

// Shrinks by area averaging: every output pixel is the mean of the source area
// it covers, partly covered source pixels weighted by their covered fraction.
// Needs 1 <= width <= image.width and 1 <= height <= image.height.
RgbImage areaDownscale(const RgbImage& image, int width, int height);

// A named colour edit: out = matrix x (r, g, b) + offset, clamped to 0..255.
struct ColourGrade {
    const char* name;
    float matrix[3][3];
    float offset[3];
};

// nullptr when no grade has that name.
const ColourGrade* findColourGrade(const std::string& name);
// "warm, cool, mono" (for usage texts).
std::string colourGradeNames();
void applyColourGrade(RgbImage& image, const ColourGrade& grade);

}  // namespace velmora_tools
