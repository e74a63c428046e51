#include "map_operators.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

namespace velmora_bench {
namespace {

double ramp(double v, double from, double to) { return std::clamp((v - from) / (to - from), 0.0, 1.0); }

// `value` of every pixel's RGB (0..1) and its row's place (0 top, 1 bottom), as an 8-bit map.
template <typename F>
cv::Mat perPixel(const cv::Mat& rgb, F value) {
    cv::Mat map(rgb.rows, rgb.cols, CV_8UC1);
    for (int y = 0; y < rgb.rows; ++y) {
        const cv::Vec3b* in = rgb.ptr<cv::Vec3b>(y);
        unsigned char* out = map.ptr<unsigned char>(y);
        const double row = rgb.rows > 1 ? static_cast<double>(y) / (rgb.rows - 1) : 0.0;
        for (int x = 0; x < rgb.cols; ++x) {
            const cv::Vec3d c(in[x][0] / 255.0, in[x][1] / 255.0, in[x][2] / 255.0);
            out[x] = cv::saturate_cast<unsigned char>(std::nearbyint(value(c, row) * 255.0));
        }
    }
    return map;
}

}  // namespace

MapSeed seedOf(const cv::Mat& rgb) {
    // The mean colour of the central tenth of the photo.
    const cv::Rect centre(rgb.cols * 9 / 20, rgb.rows * 9 / 20, std::max(1, rgb.cols / 10),
                          std::max(1, rgb.rows / 10));
    const cv::Scalar mean = cv::mean(rgb(centre));
    return {cv::Vec3d(mean[0] / 255.0, mean[1] / 255.0, mean[2] / 255.0)};
}

cv::Mat colourKeyMatte(const cv::Mat& rgb, const MapSeed& seed) {
    return perPixel(rgb, [&](const cv::Vec3d& c, double) {
        return 1.0 - ramp(cv::norm(c - seed.key), 0.10, 0.30);
    });
}

namespace {

// GrabCut's trimap, made the same way whatever the photo's size: at a
// reference width of kTrimapWidth pixels, the colour-key matte smoothed and
// opened and closed into blobs, and each pixel's signed distance to their
// outline (in reference pixels, positive inside); scaled smoothly to the
// photo, definite foreground and background beyond kBand of it, probable
// within. The band left to GrabCut is then about two reference pixels wide
// (the distance steps by 2 across the outline), 1/50 of the width at every
// size, so both sizes decide the same outline (a trimap
// of the matte's own pixels leaves the small photo's cut to another
// segmentation), and its sides are smooth curves at full size, not the
// reference's pixel steps.
constexpr int kTrimapWidth = 100;
constexpr double kBand = 1.5;

cv::Mat trimapOf(const cv::Mat& rgb, const MapSeed& seed) {
    const int height = std::max(1, static_cast<int>(std::lround(static_cast<double>(rgb.rows) *
                                                                kTrimapWidth / rgb.cols)));
    cv::Mat reference;
    cv::resize(rgb, reference, cv::Size(kTrimapWidth, height), 0, 0, cv::INTER_AREA);
    cv::Mat matte = colourKeyMatte(reference, seed);
    cv::GaussianBlur(matte, matte, cv::Size(), 2.0);
    cv::Mat blobs = matte >= 128;
    const cv::Mat disc = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(5, 5));
    cv::morphologyEx(blobs, blobs, cv::MORPH_OPEN, disc);
    cv::morphologyEx(blobs, blobs, cv::MORPH_CLOSE, disc);
    cv::Mat inside, outside, distance;
    cv::distanceTransform(blobs, inside, cv::DIST_L2, 3);
    cv::distanceTransform(~blobs, outside, cv::DIST_L2, 3);
    cv::resize(inside - outside, distance, rgb.size(), 0, 0, cv::INTER_LINEAR);
    cv::Mat labels(rgb.size(), CV_8UC1, cv::Scalar(cv::GC_PR_BGD));
    labels.setTo(cv::GC_PR_FGD, distance > 0.0);
    labels.setTo(cv::GC_FGD, distance > kBand);
    labels.setTo(cv::GC_BGD, distance < -kBand);
    return labels;
}

}  // namespace

cv::Mat grabCutMask(const cv::Mat& rgb, const MapSeed& seed) {
    cv::Mat labels = trimapOf(rgb, seed);
    // A border of 1/16 of each side is background.
    const int bx = std::max(1, rgb.cols / 16), by = std::max(1, rgb.rows / 16);
    cv::Mat border(rgb.size(), CV_8UC1, cv::Scalar(255));
    border(cv::Rect(bx, by, rgb.cols - 2 * bx, rgb.rows - 2 * by)).setTo(0);
    labels.setTo(cv::GC_BGD, border);
    // GrabCut needs both sides; a photo without one is all background or all foreground.
    const cv::Mat foregroundSeed = (labels & 1) != 0;  // GC_FGD and GC_PR_FGD are odd
    const int seeded = cv::countNonZero(foregroundSeed);
    if (seeded == 0 || seeded == static_cast<int>(labels.total())) return foregroundSeed;
    cv::Mat background, foreground;
    cv::setRNGSeed(1);
    cv::grabCut(rgb, labels, cv::Rect(), background, foreground, 3, cv::GC_INIT_WITH_MASK);
    cv::Mat mask = (labels == cv::GC_FGD) | (labels == cv::GC_PR_FGD);
    return mask;  // 255 where true
}

cv::Mat colourDepth(const cv::Mat& rgb, const MapSeed&) {
    return perPixel(rgb, [](const cv::Vec3d& c, double row) {
        const double brightness = (c[0] + c[1] + c[2]) / 3.0;
        const double sky = ramp(c[2] - 0.5 * (c[0] + c[1]), 0.0, 0.15) * ramp(brightness, 0.25, 0.55);
        const double warm = ramp(c[0] - c[2], 0.0, 0.4);
        const double nearness = 0.15 + 0.6 * row + 0.25 * warm;
        return std::clamp(nearness * (1.0 - 0.85 * sky), 0.0, 1.0);
    });
}

}  // namespace velmora_bench
