#pragma once

// velmora-filter with a one-channel PNG guide: a mask, matte or depth map
// made at the guide's size carried to the photo's size along its edges, and
// written as a one-channel PNG of the guide's depth (or, asked, the photo
// with the map as its alpha).

#include <string>

#include "tools/velmora_filter/photo_filter.h"

namespace velmora_tools {

// True when `path` holds a one-channel PNG (the map path's guide).
bool isMapGuide(const std::string& path);

struct MapRequest {
    std::string input, guide, output;
    bool maskAsAlpha = false;  // the photo with the map as its alpha
};

// Filters and writes; false with a one-line `error`. `status` gets the
// library's status when the filter itself failed (else 0).
bool filterMapFiles(const MapRequest& request, const FilterSettings& settings, int& status,
                    std::string& error);

}  // namespace velmora_tools
