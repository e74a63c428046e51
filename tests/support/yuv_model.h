#pragma once

// A float64 model of YUV 4:2:0 frames: the BT.601, BT.709 and BT.2020
// matrices at limited and full range, chroma upsampled bilinearly from its
// centred sample positions and downsampled as the mean of each 2x2 block; and
// test frames in every plane layout, each plane in a buffer of its own that
// ends at a guard page.

#include <cstdint>
#include <memory>
#include <vector>

#include "algorithm/velmora_gpu_image.h"
#include "guarded_buffer.h"

namespace velmora_test {

// RGB codes 0..255 (unrounded) of one Y, U, V code triple, and back.
void yuvToRgb(double y, double u, double v, int colorSpace, int range, double rgb[3]);
void rgbToYuv(const double rgb[3], int colorSpace, int range, double yuv[3]);

enum class YuvLayout { kI420, kYV12, kNV12, kNV21 };
const char* nameOf(YuvLayout layout);

// A frame of GUIDE_FILTER_GPU_YUV420: its planes with `padding` bytes after
// each row's pixels, each plane (the two interleaved chroma planes together)
// ending at a guard page.
class YuvFrame {
public:
    YuvFrame(int width, int height, YuvLayout layout, int colorSpace, int range, int padding = 0);
    int width() const { return width_; }
    int height() const { return height_; }
    int chromaWidth() const { return (width_ + 1) / 2; }
    int chromaHeight() const { return (height_ + 1) / 2; }
    // Code of plane p (0 Y, 1 U, 2 V) at (x, y) of that plane.
    uint8_t& at(int p, int x, int y);
    uint8_t at(int p, int x, int y) const { return const_cast<YuvFrame*>(this)->at(p, x, y); }
    const GuideFilterGpuFrame& frame() const { return frame_; }
    int colorSpace() const { return frame_.colorSpace; }
    int range() const { return frame_.range; }
    // Fills every plane from a seed (smooth light and fine texture).
    void fill(uint32_t seed);

private:
    int width_, height_;
    std::unique_ptr<GuardedBuffer> buffers_[3];
    GuideFilterGpuFrame frame_{};
};

// Tight RGB8 rows (3 bytes a pixel) of the frame, rounded: the model's
// bilinear chroma at centred positions.
std::vector<uint8_t> rgbOfYuv(const YuvFrame& frame);
// The frame's planes from tight RGB8 rows: Y per pixel, chroma the mean of
// each 2x2 block's (of the pixels inside the image), rounded.
void yuvOfRgb(const std::vector<uint8_t>& rgb, YuvFrame* frame);

}  // namespace velmora_test
