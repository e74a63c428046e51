#pragma once

// Plain CPU model, in double precision, of the box-window fits for images of
// one or three channels: a one-channel map (mask, matte, depth) guided by a
// colour photo, a colour guide over a one-channel photo, and one channel over
// one. For each output channel k the fit regresses the guide's channel p_k on
// a regressor X_k that is a fixed linear map of the input's channels:
//   colour model, colour input:      X = I (three values; a = cov(p, I) (cov(I) + eps Id)^-1)
//   per-channel model, colour input: X = I_k for a colour guide, the luma of I
//                                     (the given weights) for a one-channel guide
//   one-channel input, either model: X = I
// over a (2r+1)x(2r+1) box clamped to the edge at the guide's size; the fit's
// weights on I and its offset b = mean p - a . mean X averaged over the same
// box, sampled bilinearly at full-size pixel centres, out_k = A_k . I + b_k.
// No storage rounding anywhere, no clamping: the fit the GPU approximates.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora_test {

// `channels` (1 or 3) values a pixel, pixel-interleaved, on the 0..1 scale of
// an integer format (a float format's values as they are).
struct MapPlanes {
    int width = 0;
    int height = 0;
    int channels = 0;
    std::vector<double> values;  // (y * width + x) * channels + c

    MapPlanes() = default;
    MapPlanes(int w, int h, int n)
        : width(w), height(h), channels(n), values(static_cast<size_t>(w) * h * n, 0.0) {}
    double& at(int x, int y, int c) {
        return values[(static_cast<size_t>(y) * width + x) * channels + c];
    }
    double at(int x, int y, int c) const {
        return values[(static_cast<size_t>(y) * width + x) * channels + c];
    }
    const double* pixel(int x, int y) const { return &values[(static_cast<size_t>(y) * width + x) * channels]; }
    double* pixel(int x, int y) { return &values[(static_cast<size_t>(y) * width + x) * channels]; }
};

// The exact area mean of every destination pixel's footprint, unrounded.
MapPlanes areaMean(const MapPlanes& source, int width, int height);

enum class MapModel { kPerChannel, kColour };

// Luma weights of R, G and B.
struct LumaWeights {
    double r, g, b;
};
constexpr LumaWeights kBt601Luma = {0.299, 0.587, 0.114};
constexpr LumaWeights kBt709Luma = {0.2126, 0.7152, 0.0722};
constexpr LumaWeights kBt2020Luma = {0.2627, 0.6780, 0.0593};

struct MapFit {
    const MapPlanes* input;   // full size, 1 or 3 channels
    const MapPlanes* shrunk;  // the input at the guide's size
    const MapPlanes* guide;   // 1 or 3 channels; the output has as many
    MapModel model;
    int radius;     // >= 1
    double eps;     // in 8-bit steps of the input squared
    LumaWeights luma = kBt601Luma;  // the per-channel model's regressor for a one-channel guide
};

// The fitted picture at the input's size, with the guide's channels.
MapPlanes mapFilter(const MapFit& fit);

// Integer formats' values: clamped to 0..1 and rounded to `maxValue` steps.
std::vector<uint8_t> toUnorm8(const MapPlanes& planes);
std::vector<uint16_t> toUnorm16(const MapPlanes& planes);

// `channels` of `bytesPerChannel` (1: 8-bit, 2: 16-bit native order) unsigned
// values a pixel, rows `stride` bytes apart, on the 0..1 scale; the first
// `keep` channels of each pixel (1 or 3).
MapPlanes planesOfUnorm(const void* pixels, int width, int height, size_t stride, int channels,
                     int bytesPerChannel, int keep);
// One float channel (`half`: IEEE half floats, else 32-bit floats) a pixel.
MapPlanes planesOfFloat(const void* pixels, int width, int height, size_t stride, bool half);

// The nearest half float of `value` (ties to even) as its bits, and back.
uint16_t halfOf(float value);
float floatOfHalf(uint16_t bits);

}  // namespace velmora_test
