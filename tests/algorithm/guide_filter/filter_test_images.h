#pragma once

// Test images for the guided filter: RGB rows by the filter's pitch rule, with
// padding bytes set apart so that a read or write of them shows.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cpu_guided_filter.h"

namespace velmora_test {

enum class Pattern {
    kTexture,   // smooth gradients, a few hard edges, noise of a few steps
    kPhoto,     // bright, mostly flat regions with fine noise: the variance cancels
    kUniform,   // one colour everywhere
    kFirstRow,  // dark, with a bright first row
};

constexpr unsigned char kSentinel = 0xA5;
constexpr unsigned char kInputPadding = 0x5A;

struct RgbImage {
    int width = 0;
    int height = 0;
    size_t pitch = 0;
    std::vector<unsigned char> bytes;  // (height - 1) * pitch + 3 * width bytes
    unsigned char* data() { return bytes.data(); }
    const unsigned char* data() const { return bytes.data(); }
};

inline size_t imageBytes(int width, int height, size_t pitch) {
    return (static_cast<size_t>(height) - 1) * pitch + static_cast<size_t>(width) * 3;
}

inline RgbImage blankImage(int width, int height, int alignment, unsigned char fill) {
    RgbImage image;
    image.width = width;
    image.height = height;
    image.pitch = rgbPitch(width, alignment);
    image.bytes.assign(imageBytes(width, height, image.pitch), fill);
    return image;
}

// Deterministic hash noise in [0, 1).
inline float noise(uint32_t x, uint32_t y, uint32_t c, uint32_t seed) {
    uint32_t h = x * 0x8da6b343u ^ y * 0xd8163841u ^ c * 0xcb1ab31fu ^ seed * 0x165667b1u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return static_cast<float>(h & 0xffffff) / 16777216.0f;
}

// Value 0..255 of the pattern at normalised position (u, v).
inline float patternValue(Pattern pattern, float u, float v, int x, int y, int c, uint32_t seed) {
    switch (pattern) {
        case Pattern::kUniform: return 40.0f + 70.0f * c;
        case Pattern::kFirstRow: return y == 0 ? 250.0f : 20.0f + 5.0f * c;
        case Pattern::kPhoto: {
            const float region = (u + 0.3f * v < 0.6f) ? 205.0f : 160.0f;
            const float shade = region + 25.0f * std::sin(2.0f * u + c) * std::cos(1.5f * v);
            return shade + 3.0f * (noise(x, y, c, seed) - 0.5f);
        }
        case Pattern::kTexture: {
            const float wave = 110.0f + 80.0f * std::sin(6.0f * u + 2.0f * c) * std::cos(4.0f * v);
            const float edge = (u > 0.5f) != (v > 0.4f) ? 35.0f : -35.0f;
            return wave + edge + 12.0f * (noise(x, y, c, seed) - 0.5f);
        }
    }
    return 0.0f;
}

inline unsigned char toByte(float v) {
    return static_cast<unsigned char>(std::lround(std::fmin(255.0f, std::fmax(0.0f, v))));
}

// The pattern at width x height; padding bytes hold kInputPadding.
inline RgbImage patternImage(Pattern pattern, int width, int height, int alignment,
                             uint32_t seed) {
    RgbImage image = blankImage(width, height, alignment, kInputPadding);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) {
                const float u = (x + 0.5f) / width;
                const float v = (y + 0.5f) / height;
                image.bytes[y * image.pitch + x * 3 + c] =
                    toByte(patternValue(pattern, u, v, x, y, c, seed));
            }
    return image;
}

// A guide that differs from the input: other colours, its own noise.
inline RgbImage guideFor(Pattern pattern, int width, int height, uint32_t seed) {
    RgbImage guide = patternImage(pattern, width, height, 4, seed + 7);
    if (pattern == Pattern::kUniform || pattern == Pattern::kFirstRow) return guide;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) {
                unsigned char& b = guide.bytes[y * guide.pitch + x * 3 + c];
                b = toByte(0.85f * b + 18.0f + 6.0f * c);
            }
    return guide;
}

// Max and mean absolute difference over the pixel bytes; padding skipped.
struct Difference {
    int max = 0;
    double mean = 0.0;
};

inline Difference compareRgb(const RgbImage& a, const std::vector<unsigned char>& b) {
    Difference d;
    double sum = 0.0;
    for (int y = 0; y < a.height; ++y)
        for (int i = 0; i < a.width * 3; ++i) {
            const size_t at = y * a.pitch + i;
            const int diff = std::abs(static_cast<int>(a.bytes[at]) - static_cast<int>(b[at]));
            d.max = std::max(d.max, diff);
            sum += diff;
        }
    d.mean = sum / (static_cast<double>(a.width) * a.height * 3);
    return d;
}

// Number of padding bytes (between rows) that no longer hold `fill`.
inline int touchedPadding(const RgbImage& image, unsigned char fill) {
    int touched = 0;
    for (int y = 0; y + 1 < image.height; ++y)
        for (size_t i = image.width * 3; i < image.pitch; ++i)
            touched += image.bytes[y * image.pitch + i] != fill;
    return touched;
}

}  // namespace velmora_test
