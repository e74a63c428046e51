#pragma once

// Plain CPU model of the box-window filters, in double precision: the colour
// model (each output channel an affine function of all three input channels,
// out = A * I + b with a 3x3 A) and the per-channel model over the same box.
// At the guide's size, over a (2r+1)x(2r+1) box clamped to the edge: means of
// the shrunk input I and of the guide p, the covariance of I and the
// cross-covariance of p with I; A = cov(p, I) (cov(I) + eps Id)^-1 (the
// per-channel model keeps the diagonal terms only), b = mean p - A mean I;
// A and b averaged over the same box; at full size A and b sampled
// bilinearly at pixel centres, out = A * input + b, clamped and rounded.
// No storage rounding anywhere: the fit the GPU approximates. Used by the
// tests and by the fidelity bench.

#include <cstddef>
#include <vector>

namespace velmora_test {

// Three channels of double values, 0..1, pixel-interleaved.
struct ColourPlanes {
    int width = 0;
    int height = 0;
    std::vector<double> values;  // (y * width + x) * 3 + c

    ColourPlanes() = default;
    ColourPlanes(int w, int h) : width(w), height(h), values(static_cast<size_t>(w) * h * 3, 0.0) {}
    double& at(int x, int y, int c) { return values[(static_cast<size_t>(y) * width + x) * 3 + c]; }
    double at(int x, int y, int c) const {
        return values[(static_cast<size_t>(y) * width + x) * 3 + c];
    }
};

// 8-bit pixels (`channels` 3 or 4; `swapRedBlue` for BGRA) on the 0..1 scale.
ColourPlanes planesOf(const unsigned char* pixels, int width, int height, size_t stride,
                      int channels, bool swapRedBlue = false);

// The exact area mean of every destination pixel's footprint (source pixel i
// covers [i * dst, (i + 1) * dst) in units of 1 / dst), unrounded.
ColourPlanes areaDownscale(const ColourPlanes& source, int width, int height);

// Rounded as an RGBA8 store keeps them (nearest 8-bit step).
ColourPlanes roundedTo8Bits(const ColourPlanes& planes);

enum class BoxModel { kPerChannel, kColour };

struct BoxFit {
    const ColourPlanes* input;   // full size
    const ColourPlanes* shrunk;  // the input at the guide's size
    const ColourPlanes* guide;
    BoxModel model;
    int radius;  // >= 1
    double eps;  // in 8-bit steps squared
};

// The fitted picture at the input's size on the 0..1 scale, unclamped and unrounded.
ColourPlanes boxFilter(const BoxFit& fit);

// Clamped to 0..1 and rounded to 8 bits, as tightly packed RGB rows.
std::vector<unsigned char> toRgb8(const ColourPlanes& planes);

}  // namespace velmora_test
