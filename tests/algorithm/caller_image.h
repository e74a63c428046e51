#pragma once

// A caller's image of the extended interface on a buffer that ends at a page
// boundary, in any of its pixel formats and strides, and what the tests read
// back from one.

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "algorithm/velmora_gpu_image.h"
#include "guarded_buffer.h"
#include "guide_filter/filter_test_images.h"

namespace velmora_test {

constexpr int kRgb = GUIDE_FILTER_GPU_RGB8;
constexpr int kRgba = GUIDE_FILTER_GPU_RGBA8;
constexpr int kBgra = GUIDE_FILTER_GPU_BGRA8;

inline int channelsOf(int format) { return format == kRgb ? 3 : 4; }

// Byte offsets of red, green and blue in a pixel of `format`.
inline int channelOffset(int format, int c) { return format == kBgra ? 2 - c : c; }

inline unsigned char alphaAt(int x, int y) { return static_cast<unsigned char>(x * 7 + y * 13 + 1); }

// A caller's image on a buffer that ends at a page boundary: rows of
// `padding` bytes more than their pixels, padding and unset bytes `fill`.
struct CallerImage {
    std::unique_ptr<GuardedBuffer> buffer;
    GuideFilterGpuImage image{};
    int padding = 0;

    unsigned char* pixel(int x, int y) const {
        return static_cast<unsigned char*>(image.data) + static_cast<size_t>(y) * image.rowStride +
               static_cast<size_t>(x) * channelsOf(image.pixelFormat);
    }
};

inline CallerImage blankCallerImage(int width, int height, int format, int padding, unsigned char fill) {
    CallerImage caller;
    const int rowBytes = width * channelsOf(format);
    const size_t size = static_cast<size_t>(height - 1) * (rowBytes + padding) + rowBytes;
    caller.buffer = std::make_unique<GuardedBuffer>(size);
    std::memset(caller.buffer->data(), fill, size);
    caller.image = {caller.buffer->data(), width, height, rowBytes + padding, format};
    caller.padding = padding;
    return caller;
}

// `rgb` in the caller's format, with alphaAt() as its alpha.
inline CallerImage callerImageOf(const RgbImage& rgb, int format, int padding) {
    CallerImage caller =
        blankCallerImage(rgb.width, rgb.height, format, padding, kInputPadding);
    for (int y = 0; y < rgb.height; ++y)
        for (int x = 0; x < rgb.width; ++x) {
            unsigned char* p = caller.pixel(x, y);
            for (int c = 0; c < 3; ++c)
                p[channelOffset(format, c)] = rgb.bytes[y * rgb.pitch + x * 3 + c];
            if (format != kRgb) p[3] = alphaAt(x, y);
        }
    return caller;
}

// The colour of a caller image in rows of `pitch` (the model's layout).
inline std::vector<unsigned char> rgbOf(const CallerImage& caller, size_t pitch) {
    const GuideFilterGpuImage& image = caller.image;
    std::vector<unsigned char> rgb((image.height - 1) * pitch + image.width * 3, 0);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            for (int c = 0; c < 3; ++c)
                rgb[y * pitch + x * 3 + c] = caller.pixel(x, y)[channelOffset(image.pixelFormat, c)];
    return rgb;
}

inline bool untouched(const CallerImage& out) {
    const unsigned char* bytes = out.buffer->data();
    return std::all_of(bytes, bytes + out.buffer->size(),
                       [](unsigned char b) { return b == kSentinel; });
}

// Alpha bytes of a four-channel output that are not `expected`, and padding
// bytes that are not the sentinel.
struct OutputDamage {
    int wrongAlpha = 0;
    int touchedPadding = 0;
};
inline OutputDamage damageOf(const CallerImage& out, bool alphaFromInput) {
    OutputDamage d;
    const GuideFilterGpuImage& image = out.image;
    for (int y = 0; y < image.height; ++y) {
        if (image.pixelFormat != kRgb)
            for (int x = 0; x < image.width; ++x)
                d.wrongAlpha += out.pixel(x, y)[3] != (alphaFromInput ? alphaAt(x, y) : 255);
        if (y + 1 == image.height) continue;
        const unsigned char* pad = out.pixel(image.width, y);
        d.touchedPadding += static_cast<int>(std::count_if(
            pad, pad + out.padding, [](unsigned char b) { return b != kSentinel; }));
    }
    return d;
}

}  // namespace velmora_test
