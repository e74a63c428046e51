#pragma once

namespace velmora {

// One small block of an area-downscale table: its first and last source pixel
// (relative to its big block) and their weights. Laid out as one std140 vec4.
struct SGuideFilterParamsInfo {
    float beginIndex;
    float endIndex;
    float beginRatio;
    float endRatio;
};

}  // namespace velmora
