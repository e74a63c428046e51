/*
 * Derives a run's sizes and flags from its source and small sizes, then lets the window kind
 * settle how the downscaled input is stored.
 */
#include "algorithm/guide_filter/geometry/filter_geometry.h"

namespace velmora {
namespace guide_pipeline {

FilterGeometry geometryOf(int srcWidth, int srcHeight, int smallWidth, int smallHeight) {
    FilterGeometry g;
    g.srcWidth = srcWidth;
    g.srcHeight = srcHeight;
    g.smallWidth = smallWidth;
    g.smallHeight = smallHeight;
    g.texsize[0] = 1.0f / static_cast<float>(smallWidth);
    g.texsize[1] = 1.0f / static_cast<float>(smallHeight);
    g.computeDownscale = srcWidth > smallWidth && srcHeight > smallHeight;
    g.alignment = fullSizeRowAlignment(srcWidth, srcHeight);
    return g;
}

FilterGeometry windowed(FilterGeometry geometry, bool boxWindow) {
    // Float storage applies only where the compute downscale runs, so this must follow
    // geometryOf().
    geometry.floatInputScale = boxWindow && geometry.computeDownscale;
    return geometry;
}

}  // namespace guide_pipeline
}  // namespace velmora
