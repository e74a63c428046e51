#pragma once

// The library's side of the map bench: a session kept open that carries a
// one-channel 8-bit map to full size beside an RGB photo, and the speed of a
// 12 MP mask frame against an RGB colour-model frame.

#include <opencv2/core.hpp>

#include "algorithm/velmora_gpu_session.h"

namespace velmora_bench {

// A row of the library (and of its double-precision fit).
struct MapConfig {
    const char* name;
    bool colour;  // the colour model; else the per-channel one (the photo's luma)
    int radius;
    float eps;
};

class MapSession {
public:
    MapSession() = default;
    MapSession(const MapSession&) = delete;
    MapSession& operator=(const MapSession&) = delete;
    ~MapSession();
    bool open();
    // `photo` RGB8, `guide` one channel of 8 bits; the map at the photo's
    // size, and the frame's wall time in `milliseconds`. Exits on a failure.
    cv::Mat filter(const cv::Mat& photo, const cv::Mat& guide, const MapConfig& config,
                   double& milliseconds);
    GuideFilterGpuSession* get() const { return session_; }

private:
    GuideFilterGpuSession* session_ = nullptr;
};

// Prints the medians of 4000x3000 -> 1000x750 mask frames (RGB8 photo, R8
// guide and output) and RGB colour-model frames, taking turns, and their
// ratio. False on a failure (printed).
bool printMaskFrameSpeed(MapSession& session);

}  // namespace velmora_bench
