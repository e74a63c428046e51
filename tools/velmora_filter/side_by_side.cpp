/*
 * Joins several images into one strip. All are scaled before the canvas is allocated, because its
 * width is the sum of the scaled widths and the gaps; the rows are then copied in at a running
 * left offset.
 */
#include "tools/velmora_filter/side_by_side.h"

#include <algorithm>
#include <cstring>

#include "tools/velmora_filter/guide_maker.h"

namespace velmora_tools {
namespace {

constexpr unsigned char kBackground = 255;

RgbImage repeatPixels(const RgbImage& image, int width, int height) {
    RgbImage out{width, height, std::vector<unsigned char>(size_t(width) * height * 3)};
    for (int y = 0; y < height; ++y) {
        // Rounds down to the source row: 2 rows stretched to 5 are read as 0, 0, 0, 1, 1. The
        // 64-bit product avoids int overflow.
        const int sy = int(int64_t(y) * image.height / height);
        for (int x = 0; x < width; ++x) {
            const int sx = int(int64_t(x) * image.width / width);
            std::memcpy(&out.pixels[(size_t(y) * width + x) * 3], &image.pixels[(size_t(sy) * image.width + sx) * 3], 3);
        }
    }
    return out;
}

RgbImage scaledToHeight(const RgbImage& image, int height) {
    // Keeps the aspect ratio, rounded to nearest: 5x4 at height 2 gives (10 + 2) / 4 = 3. Very
    // narrow images keep at least one column. The image height must not be 0.
    const int width = std::max(1, int((int64_t(image.width) * height + image.height / 2) / image.height));
    if (height == image.height) return image;
    return height < image.height ? areaDownscale(image, width, height) : repeatPixels(image, width, height);
}

}  // namespace

RgbImage sideBySide(const std::vector<RgbImage>& images, int gap) {
    if (images.empty()) return {};
    const int height = images.front().height;
    std::vector<RgbImage> scaled;
    int width = 0;
    for (const RgbImage& image : images) {
        scaled.push_back(scaledToHeight(image, height));
        // The gap is added only once something stands to the left: widths 10 and 20 with gap 4
        // make 34.
        width += scaled.back().width + (width ? gap : 0);
    }
    RgbImage out{width, height, std::vector<unsigned char>(size_t(width) * height * 3, kBackground)};
    int left = 0;
    for (const RgbImage& image : scaled) {
        for (int y = 0; y < height; ++y)
            std::memcpy(&out.pixels[(size_t(y) * width + left) * 3], &image.pixels[size_t(y) * image.width * 3],
                        size_t(image.width) * 3);
        left += image.width + gap;
    }
    return out;
}

}  // namespace velmora_tools
