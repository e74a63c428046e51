#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace velmora_tools {

// 8-bit RGB, rows packed without gaps (3 x width bytes each), first row first.
struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> pixels;
};

enum class ImageFormat { Unknown, Png, Jpeg };

// Decoder limits: wider than any GPU texture the filter can use, and small
// enough that a forged header cannot make the decoder allocate gigabytes.
constexpr int kMaxImageSide = 16384;
constexpr long long kMaxImagePixels = 64LL * 1000 * 1000;

// PNG or JPEG, chosen by the bytes' signature. Grey, grey + alpha, palette,
// RGBA and 16-bit images come out as 8-bit RGB (alpha is dropped). Returns
// false with a one-line reason for empty, truncated, corrupt, oversized or
// unknown data; `image` is then left empty. Never aborts the process.
bool decodeImage(const unsigned char* bytes, size_t size, RgbImage& image, std::string& error);

// Reads a whole file and decodes it.
bool loadImage(const std::string& path, RgbImage& image, std::string& error);

// Format named by the file name's extension (.png, .jpg, .jpeg; any case).
ImageFormat formatFromPath(const std::string& path);

// Encodes to PNG or JPEG (quality 95) by the extension of `path`. Writes a
// temporary file beside `path` and renames it, so `path` is either the whole
// new image or untouched.
bool saveImage(const std::string& path, const RgbImage& image, std::string& error);

}  // namespace velmora_tools
