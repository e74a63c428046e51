/*
 * Runs two OpenCV edits on colour images stored as doubles. Both enter through matOf as 32-bit
 * float RGB and leave through planesOf, and each conversion clamps to 0..1, so overshoot from an
 * edit never reaches the caller.
 */
#include "opencv_edits.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace fidelity {

using velmora_test::ColourPlanes;

namespace {

// The width at which the smoothing's sizes are the ones named.
constexpr double kReferenceWidth = 2560.0;

cv::Mat matOf(const ColourPlanes& planes) {
    cv::Mat mat(planes.height, planes.width, CV_32FC3);
    for (int y = 0; y < planes.height; ++y) {
        float* row = mat.ptr<float>(y);
        const double* values = &planes.values[static_cast<size_t>(y) * planes.width * 3];
        for (int x = 0; x < planes.width * 3; ++x)
            row[x] = static_cast<float>(std::clamp(values[x], 0.0, 1.0));
    }
    return mat;
}

ColourPlanes planesOf(const cv::Mat& mat) {
    ColourPlanes out(mat.cols, mat.rows);
    for (int y = 0; y < mat.rows; ++y) {
        const float* row = mat.ptr<float>(y);
        double* values = &out.values[static_cast<size_t>(y) * mat.cols * 3];
        for (int x = 0; x < mat.cols * 3; ++x) values[x] = std::clamp(static_cast<double>(row[x]), 0.0, 1.0);
    }
    return out;
}

}  // namespace

ColourPlanes clahe(const ColourPlanes& in) {
    cv::Mat lab;
    cv::cvtColor(matOf(in), lab, cv::COLOR_RGB2Lab);  // float: L 0..100
    std::vector<cv::Mat> channels;
    cv::split(lab, channels);
    cv::Mat lightness;
    // L is stretched from 0..100 to 0..255 for the 8-bit histogram: 20 becomes 51, and the inverse
    // factor below turns 51 back into 20.
    channels[0].convertTo(lightness, CV_8U, 255.0 / 100.0);
    cv::createCLAHE(2.0, cv::Size(8, 8))->apply(lightness, lightness);
    lightness.convertTo(channels[0], CV_32F, 100.0 / 255.0);
    cv::merge(channels, lab);
    cv::Mat rgb;
    cv::cvtColor(lab, rgb, cv::COLOR_Lab2RGB);
    return planesOf(rgb);
}

ColourPlanes edgeAwareSmoothing(const ColourPlanes& in) {
    const double scale = in.width / kReferenceWidth;
    // Twice a whole radius plus one keeps the window odd: width 2560 gives 9, 1280 gives 5, and
    // 640 or less gives 3.
    const int d = 2 * std::max(1, static_cast<int>(std::lround(4.0 * scale))) + 1;
    cv::Mat out;
    // The colour sigma is divided by 255 because the pixels are on the 0..1 scale.
    cv::bilateralFilter(matOf(in), out, d, 40.0 / 255.0, 7.0 * scale);
    return planesOf(out);
}

}  // namespace fidelity
