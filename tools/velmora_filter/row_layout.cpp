/*
 * Copies RGB images between tightly packed rows and rows that start a fixed pitch apart. Both
 * directions get the pitch from rowPitch, so undoing a copy takes the same width and alignment.
 */
#include "tools/velmora_filter/row_layout.h"

#include <cstring>

namespace velmora_tools {

std::vector<unsigned char> toPitchedRows(const RgbImage& image, int alignment) {
    const size_t packed = static_cast<size_t>(image.width) * 3;
    const size_t pitch = rowPitch(image.width, alignment);
    std::vector<unsigned char> rows(pitch * image.height, 0);
    for (int y = 0; y < image.height; ++y)
        std::memcpy(rows.data() + pitch * y, image.pixels.data() + packed * y, packed);
    return rows;
}

RgbImage fromPitchedRows(const std::vector<unsigned char>& rows, int width, int height,
                         int alignment) {
    RgbImage image;
    image.width = width;
    image.height = height;
    const size_t packed = static_cast<size_t>(width) * 3;
    const size_t pitch = rowPitch(width, alignment);
    image.pixels.resize(packed * height);
    // Just the packed part of each row is read, leaving the padding behind; `rows` must reach the
    // end of the last row's pixels.
    for (int y = 0; y < height; ++y)
        std::memcpy(image.pixels.data() + packed * y, rows.data() + pitch * y, packed);
    return image;
}

}  // namespace velmora_tools
