/*
 * Converts between YUV 4:2:0 frames and tight RGB8 rows in double precision, rounding where a byte
 * is stored. Both directions take their matrix weights and code scales from the same two helpers,
 * so before rounding they are inverses for one colour space and range. A YuvFrame lays out its
 * planes in the constructor and is then given samples by fill() or yuvOfRgb(). rgbOfYuv() reads
 * them back through at(), which hides the layout from both conversions. Colour space and range
 * travel inside the frame, so they must match the data written to it.
 */
#include "yuv_model.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "../algorithm/guide_filter/filter_test_images.h"

namespace velmora_test {
namespace {

// Luma shares of red and blue. Green takes the rest, 1 - kr - kb, for example 1 - 0.299 - 0.114 =
// 0.587, so the three sum to one.
struct Weights {
    double kr, kb;
};

Weights weightsOf(int colorSpace) {
    switch (colorSpace) {
        case GUIDE_FILTER_GPU_COLOR_SPACE_BT709: return {0.2126, 0.0722};
        case GUIDE_FILTER_GPU_COLOR_SPACE_BT2020: return {0.2627, 0.0593};
        // Any other value gets the BT.601 weights; an unknown colour space is not reported.
        default: return {0.299, 0.114};
    }
}

// Codes of Y' = 0..1 and of chroma Pb, Pr = -0.5..0.5.
struct Scale {
    double yBlack, yRange, cRange;
};
Scale scaleOf(int range) {
    // Every value but full counts as limited, where Y' = 1 is code 16 + 219 = 235 and chroma runs
    // 128 - 112 to 128 + 112.
    return range == GUIDE_FILTER_GPU_RANGE_FULL ? Scale{0.0, 255.0, 255.0}
                                                : Scale{16.0, 219.0, 224.0};
}

// The clamp comes before the narrowing cast, which would otherwise wrap: 260 becomes 255, not 4.
uint8_t rounded(double value) { return static_cast<uint8_t>(std::lround(std::clamp(value, 0.0, 255.0))); }

// Bilinear weights of the two chroma samples around luma position `x`: chroma
// sample i sits at luma 2i + 0.5.
void chromaTaps(int x, int size, int* a, int* b, double* wb) {
    // Inverse of 2i + 0.5. Luma x = 3 gives 1.25, so samples 1 and 2 with weight 0.25 on the
    // second.
    const double position = (x - 0.5) / 2.0;
    // At x = 0 the position is -0.25; floor gives -1 and weight 0.75, where truncation would give
    // a negative weight. Both taps then clamp to sample 0, so the edge sample is used alone.
    const int below = static_cast<int>(std::floor(position));
    *wb = position - below;
    *a = std::clamp(below, 0, size - 1);
    *b = std::clamp(below + 1, 0, size - 1);
}

}  // namespace

void yuvToRgb(double y, double u, double v, int colorSpace, int range, double rgb[3]) {
    const Weights w = weightsOf(colorSpace);
    const Scale s = scaleOf(range);
    const double luma = (y - s.yBlack) / s.yRange, pb = (u - 128.0) / s.cRange,
                 pr = (v - 128.0) / s.cRange;
    const double r = luma + 2.0 * (1.0 - w.kr) * pr;
    const double b = luma + 2.0 * (1.0 - w.kb) * pb;
    // Green solves the luma equation for the red and blue just found, so the weighted sum of the
    // three equals `luma` again.
    const double g = (luma - w.kr * r - w.kb * b) / (1.0 - w.kr - w.kb);
    // Nothing is clamped here: at limited range, luma code 255 with neutral chroma gives about
    // 278.
    rgb[0] = 255.0 * r;
    rgb[1] = 255.0 * g;
    rgb[2] = 255.0 * b;
}

void rgbToYuv(const double rgb[3], int colorSpace, int range, double yuv[3]) {
    const Weights w = weightsOf(colorSpace);
    const Scale s = scaleOf(range);
    const double r = rgb[0] / 255.0, g = rgb[1] / 255.0, b = rgb[2] / 255.0;
    const double luma = w.kr * r + (1.0 - w.kr - w.kb) * g + w.kb * b;
    yuv[0] = s.yBlack + s.yRange * luma;
    // The divisor brings pure blue to Pb = 0.5. At full range that is code 255.5, which rounded()
    // clamps to 255.
    yuv[1] = 128.0 + s.cRange * (b - luma) / (2.0 * (1.0 - w.kb));
    yuv[2] = 128.0 + s.cRange * (r - luma) / (2.0 * (1.0 - w.kr));
}

const char* nameOf(YuvLayout layout) {
    switch (layout) {
        case YuvLayout::kI420: return "I420";
        case YuvLayout::kYV12: return "YV12";
        case YuvLayout::kNV12: return "NV12";
        case YuvLayout::kNV21: return "NV21";
    }
    return "?";
}

// Width and height must be at least 1, since the buffer sizes below multiply by height - 1 as
// size_t.
YuvFrame::YuvFrame(int width, int height, YuvLayout layout, int colorSpace, int range,
                   int padding)
    : width_(width), height_(height) {
    const bool interleaved = layout == YuvLayout::kNV12 || layout == YuvLayout::kNV21;
    const int cw = chromaWidth(), ch = chromaHeight();
    const int yStride = width + padding;
    // Padding is in bytes and is added once a row, also for interleaved pairs: width 5 with
    // padding 7 gives 13 for I420... no pair, and 10 otherwise.
    const int cStride = (interleaved ? 2 * cw : cw) + padding;
    // Each buffer ends with its plane's last pixel (the padding of the last row left out).
    buffers_[0] = std::make_unique<GuardedBuffer>(size_t(yStride) * (height - 1) + width);
    const size_t chromaBytes = size_t(cStride) * (ch - 1) + (interleaved ? 2 * cw : cw);
    frame_.structSize = sizeof(GuideFilterGpuFrame);
    frame_.width = width;
    frame_.height = height;
    frame_.pixelFormat = GUIDE_FILTER_GPU_YUV420;
    frame_.planes[0] = {buffers_[0]->data(), yStride, 1};
    uint8_t *u = nullptr, *v = nullptr;
    if (interleaved) {
        buffers_[1] = std::make_unique<GuardedBuffer>(chromaBytes);
        uint8_t* pair = buffers_[1]->data();
        // Both pointers walk one buffer a byte apart; the layout decides whether U or V comes
        // first.
        u = layout == YuvLayout::kNV12 ? pair : pair + 1;
        v = layout == YuvLayout::kNV12 ? pair + 1 : pair;
    } else {
        buffers_[1] = std::make_unique<GuardedBuffer>(chromaBytes);
        buffers_[2] = std::make_unique<GuardedBuffer>(chromaBytes);
        u = layout == YuvLayout::kI420 ? buffers_[1]->data() : buffers_[2]->data();
        v = layout == YuvLayout::kI420 ? buffers_[2]->data() : buffers_[1]->data();
    }
    const int pixelStride = interleaved ? 2 : 1;
    // Plane 1 is U and plane 2 is V in every layout, so at() and the conversions need no layout.
    // The pointers refer to buffers_ and are valid while those live.
    frame_.planes[1] = {u, cStride, pixelStride};
    frame_.planes[2] = {v, cStride, pixelStride};
    frame_.colorSpace = colorSpace;
    frame_.range = range;
}

uint8_t& YuvFrame::at(int p, int x, int y) {
    const GuideFilterGpuPlane& plane = frame_.planes[p];
    return static_cast<uint8_t*>(plane.data)[size_t(y) * plane.rowStride + size_t(x) * plane.pixelStride];
}

void YuvFrame::fill(uint32_t seed) {
    for (int y = 0; y < height_; ++y)
        for (int x = 0; x < width_; ++x)
            at(0, x, y) = rounded(40.0 + 150.0 * (x + y) / double(width_ + height_) +
                                  40.0 * noise(x, y, 0, seed));
    // The plane number enters both the sine and the noise, so U and V differ and a swap of the two
    // can show.
    for (int p = 1; p < 3; ++p)
        for (int y = 0; y < chromaHeight(); ++y)
            for (int x = 0; x < chromaWidth(); ++x)
                at(p, x, y) = rounded(128.0 + 60.0 * std::sin(0.05 * (x + 2 * p * y)) +
                                      30.0 * (noise(x, y, p, seed) - 0.5));
}

std::vector<uint8_t> rgbOfYuv(const YuvFrame& f) {
    std::vector<uint8_t> rgb(size_t(f.width()) * f.height() * 3);
    for (int y = 0; y < f.height(); ++y) {
        int ya, yb;
        double wy;
        // The vertical taps depend on y alone, so one pair serves the whole row.
        chromaTaps(y, f.chromaHeight(), &ya, &yb, &wy);
        for (int x = 0; x < f.width(); ++x) {
            int xa, xb;
            double wx;
            chromaTaps(x, f.chromaWidth(), &xa, &xb, &wx);
            double chroma[2];
            for (int p = 1; p < 3; ++p) {
                const double top = (1 - wx) * f.at(p, xa, ya) + wx * f.at(p, xb, ya);
                const double bottom = (1 - wx) * f.at(p, xa, yb) + wx * f.at(p, xb, yb);
                chroma[p - 1] = (1 - wy) * top + wy * bottom;
            }
            double out[3];
            yuvToRgb(f.at(0, x, y), chroma[0], chroma[1], f.colorSpace(), f.range(), out);
            for (int c = 0; c < 3; ++c) rgb[(size_t(y) * f.width() + x) * 3 + c] = rounded(out[c]);
        }
    }
    return rgb;
}

// Walks the chroma samples and visits each one's own luma block, so every luma pixel is written
// once. `rgb` must hold width * height * 3 bytes.
void yuvOfRgb(const std::vector<uint8_t>& rgb, YuvFrame* f) {
    for (int cy = 0; cy < f->chromaHeight(); ++cy)
        for (int cx = 0; cx < f->chromaWidth(); ++cx) {
            double sums[2] = {0, 0};
            int count = 0;
            // The bounds cut the block at an odd edge: at width 5, cx = 2 covers x = 4 alone. As
            // the chroma size rounds up, each block keeps a pixel and `count` is not zero.
            for (int y = 2 * cy; y < std::min(2 * cy + 2, f->height()); ++y)
                for (int x = 2 * cx; x < std::min(2 * cx + 2, f->width()); ++x) {
                    const uint8_t* p = &rgb[(size_t(y) * f->width() + x) * 3];
                    const double pixel[3] = {double(p[0]), double(p[1]), double(p[2])};
                    double yuv[3];
                    // Chroma is averaged before it is rounded, so a block's mean carries one
                    // rounding, not five.
                    rgbToYuv(pixel, f->colorSpace(), f->range(), yuv);
                    f->at(0, x, y) = rounded(yuv[0]);
                    sums[0] += yuv[1];
                    sums[1] += yuv[2];
                    ++count;
                }
            f->at(1, cx, cy) = rounded(sums[0] / count);
            f->at(2, cx, cy) = rounded(sums[1] / count);
        }
}

}  // namespace velmora_test
