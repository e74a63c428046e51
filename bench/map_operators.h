#pragma once

// The maps of the map bench: operators a camera or editing pipeline runs on
// a photo to get a one-channel map, run once on the full-size photo (the
// truth) and once on the photo at the guide's size (the guide), seeded the
// same way at both sizes.

#include <opencv2/core.hpp>

namespace velmora_bench {

// The colour a soft key selects (and GrabCut is seeded from), taken from the
// full-size photo and given to both sizes.
struct MapSeed {
    cv::Vec3d key;  // RGB on the 0..1 scale
};
MapSeed seedOf(const cv::Mat& rgb);

using MapOperator = cv::Mat (*)(const cv::Mat& rgb, const MapSeed& seed);

struct NamedOperator {
    const char* name;
    MapOperator apply;
};

// A soft colour-key matte: 1 near the key colour, 0 far from it, a linear
// ramp between two distances.
cv::Mat colourKeyMatte(const cv::Mat& rgb, const MapSeed& seed);
// GrabCut from a trimap made at a fixed reference width from the
// colour-key matte (definite away from the outline of its blobs, probable in
// a band 1/50 of the width across it, definite background on the border),
// three iterations, a fixed random seed: 255 inside, 0 outside.
cv::Mat grabCutMask(const cv::Mat& rgb, const MapSeed& seed);
// A depth-like map: nearer towards the bottom, far where the colour is sky
// (bright and blue), nearer where it is warm; smooth within regions, with
// edges where the photo's colours change.
cv::Mat colourDepth(const cv::Mat& rgb, const MapSeed& seed);

constexpr NamedOperator kOperators[] = {
    {"colour-key matte", colourKeyMatte},
    {"GrabCut mask", grabCutMask},
    {"colour depth", colourDepth},
};
constexpr int kOperatorCount = sizeof(kOperators) / sizeof(kOperators[0]);

}  // namespace velmora_bench
