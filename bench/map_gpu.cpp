/*
 * Runs frames of the GPU guide filter over OpenCV images and times them. The helpers describe
 * images and settings as the library's C structs, and one timed call serves both the map filter
 * and the speed comparison. The session has to be open before either runs. A failed frame ends the
 * process, so callers get no error to handle.
 */
#include "map_gpu.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "algorithm/velmora_gpu_image.h"

namespace velmora_bench {
namespace {

// The frame borrows the Mat's pixels, so the Mat must be allocated and outlive the call. Passing
// step keeps rows right even where they are padded or part of a larger image.
GuideFilterGpuFrame frameOf(const cv::Mat& image, int format) {
    GuideFilterGpuFrame frame{};
    frame.structSize = sizeof(frame);
    frame.width = image.cols;
    frame.height = image.rows;
    frame.pixelFormat = format;
    frame.planes[0] = {image.data, static_cast<int>(image.step), 0};
    return frame;
}

GuideFilterGpuOptions optionsOf(int model, int radius, float eps) {
    GuideFilterGpuOptions options{};
    options.structSize = sizeof(options);
    options.eps = eps;
    options.model = model;
    options.radius = radius;
    return options;
}

// One session frame of RGB8 `photo` with `guide` (R8 or RGB8, as `out`): its wall time.
double frameMilliseconds(GuideFilterGpuSession* session, const cv::Mat& photo, const cv::Mat& guide,
                         cv::Mat& out, const GuideFilterGpuOptions& options) {
    // The guide's channel count sets the format of the output too, so `out` must be allocated with
    // the same number of channels.
    const int format = guide.channels() == 1 ? int{GUIDE_FILTER_GPU_R8} : int{GUIDE_FILTER_GPU_RGB8};
    const GuideFilterGpuFrame in = frameOf(photo, GUIDE_FILTER_GPU_RGB8);
    const GuideFilterGpuFrame small = frameOf(guide, format);
    const GuideFilterGpuFrame result = frameOf(out, format);
    // The clock starts once the structs are filled, so only the library call is timed.
    const auto start = std::chrono::steady_clock::now();
    if (guideFilterGpuSessionProcessFrame(session, &in, &small, &result, &options) != 0) {
        std::fprintf(stderr, "velmora-map-bench: %s\n", guideFilterGpuLastError());
        std::exit(1);
    }
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Takes a copy, so the caller's order is kept. `v` must not be empty; 15 values give index 7, the
// middle one, and an even count gives the upper of the two middle values.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

MapSession::~MapSession() {
    if (session_ != nullptr) guideFilterGpuSessionDestroy(session_);
}

bool MapSession::open() {
    if (guideFilterGpuSessionCreate(&session_) == 0) return true;
    std::fprintf(stderr, "velmora-map-bench: %s\n", guideFilterGpuLastError());
    return false;
}

cv::Mat MapSession::filter(const cv::Mat& photo, const cv::Mat& guide, const MapConfig& config,
                           double& milliseconds) {
    // One channel at the photo's size, so `guide` must have one channel as well.
    cv::Mat out(photo.rows, photo.cols, CV_8UC1);
    const GuideFilterGpuOptions options = optionsOf(
        config.colour ? GUIDE_FILTER_GPU_MODEL_COLOR : GUIDE_FILTER_GPU_MODEL_PER_CHANNEL,
        config.radius, config.eps);
    // The first frame of a size pair makes its pipeline: timed is the second.
    frameMilliseconds(session_, photo, guide, out, options);
    milliseconds = frameMilliseconds(session_, photo, guide, out, options);
    return out;
}

bool printMaskFrameSpeed(MapSession& session) {
    const cv::Size full(4000, 3000), small(1000, 750);
    cv::Mat photo(full, CV_8UC3), rgbGuide(small, CV_8UC3), mask(small, CV_8UC1);
    // The upper bound is exclusive, giving bytes 0 to 255. The blur then makes neighbouring pixels
    // alike, where raw noise would have no smooth areas.
    cv::randu(photo, 0, 256);
    cv::GaussianBlur(photo, photo, cv::Size(0, 0), 3.0);
    // 4000 / 1000 and 3000 / 750 are both 4, so each guide pixel is the mean of a 4x4 block.
    cv::resize(photo, rgbGuide, small, 0, 0, cv::INTER_AREA);
    cv::cvtColor(rgbGuide, mask, cv::COLOR_RGB2GRAY);
    cv::Mat rgbOut(full, CV_8UC3), maskOut(full, CV_8UC1);
    const GuideFilterGpuOptions colour = optionsOf(GUIDE_FILTER_GPU_MODEL_COLOR, 1, 1.0f);
    // Warm-up: each frame kind's pipeline made once.
    frameMilliseconds(session.get(), photo, rgbGuide, rgbOut, colour);
    frameMilliseconds(session.get(), photo, mask, maskOut, colour);
    constexpr int kRounds = 15;
    std::vector<double> rgb, map, ratios;
    for (int round = 0; round < kRounds; ++round) {
        // Taking turns, every other round in the other order.
        double r, m;
        // Swapping the order keeps a steady drift in speed from favouring one kind: of 15 rounds,
        // 8 run RGB first and 7 the mask first.
        if (round % 2 == 0) {
            r = frameMilliseconds(session.get(), photo, rgbGuide, rgbOut, colour);
            m = frameMilliseconds(session.get(), photo, mask, maskOut, colour);
        } else {
            m = frameMilliseconds(session.get(), photo, mask, maskOut, colour);
            r = frameMilliseconds(session.get(), photo, rgbGuide, rgbOut, colour);
        }
        rgb.push_back(r);
        map.push_back(m);
        // Dividing within a round compares neighbouring frames; 6 ms against 8 ms gives 0.75. The
        // median of these can differ from the ratio of the two printed medians.
        ratios.push_back(m / r);
    }
    std::printf("\n12 MP session frames (4000x3000 -> 1000x750, colour model, r 1), median of %d "
                "each, taking turns:\n\n| frame | ms |\n|---|---:|\n| RGB8 photo, RGB8 guide and "
                "output | %.1f |\n| RGB8 photo, R8 mask guide and output | %.1f |\n| mask / RGB "
                "(median of the rounds' ratios) | %.2f |\n",
                kRounds, median(rgb), median(map), median(ratios));
    return true;
}

}  // namespace velmora_bench
