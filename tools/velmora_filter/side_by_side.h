#pragma once

#include <vector>

#include "tools/velmora_filter/image_io.h"

namespace velmora_tools {

// Places the images left to right on a white background, each scaled to the
// first one's height (smaller ones by pixel repetition, so a small guide shows
// its real resolution; larger ones by area averaging), `gap` pixels apart.
RgbImage sideBySide(const std::vector<RgbImage>& images, int gap);

}  // namespace velmora_tools
