#pragma once

// Shader texts of the box-window models (the colour model and the per-channel
// model over a (2r+1)x(2r+1) box): four compute passes at the guide's size and
// the combine at full size. They need only what every OpenGL ES 3.1 context
// has: 16x8 work groups, one image uniform a shader, rgba32f and rgba16f
// image stores, texel fetches of 32-bit float textures (never filtered) and
// linear filtering of RGBA16F ones. Internal to the library.

namespace velmora {

// Work group of every box pass: 128 invocations, the ES 3.1 minimum.
constexpr int kBoxGroupWidth = 16;
constexpr int kBoxGroupHeight = 8;

// Layers of the box statistics (21 sums of products in 6 vec4s) and of the
// coefficients (one layer an output channel: its row of A, then b).
constexpr int kStatisticsLayers = 6;
constexpr int kCoefficientLayers = 3;

// Row sums of the products of the shrunk input and the guide over 2r+1 texels.
extern const char* const BOX_STATISTICS_ROWS_SHADER;
// Column sums of those: the box means, then A and b of the box.
extern const char* const BOX_COEFFICIENTS_SHADER;
// Row sums of the coefficients (32-bit floats).
extern const char* const BOX_COEFFICIENT_ROWS_SHADER;
// Column sums of those: the means of A and b, stored as half floats.
extern const char* const BOX_COEFFICIENT_MEANS_SHADER;
// Full size: out = A * (input - 0.5) + b, A and b sampled bilinearly.
extern const char* const BOX_COMBINE_FRAGMENT_SHADER;

}  // namespace velmora
