#pragma once

// Shader texts of the box-window models (the colour model and the per-channel
// model over a (2r+1)x(2r+1) box): two compute passes (the default 3x3 box)
// or four (wider ones) at the guide's size, and the combine at full size.
// They need only what every OpenGL ES 3.1 context has: 128-invocation work
// groups, at most three image uniforms a shader, rgba32f and rgba16f image
// stores, texel fetches of 32-bit float textures (never filtered) and linear
// filtering of RGBA16F ones. Internal to the library.

namespace velmora {

// The sliding passes: groups of 128 invocations (the ES 3.1 minimum), one a
// line across its axis, each walking a segment of kBoxSegment texels along it.
constexpr int kBoxGroupLines = 128;
constexpr int kBoxSegment = 32;
// The direct passes: groups of kDirectGroupWidth x kDirectGroupHeight
// invocations, each making kDirectRows texels of a column.
constexpr int kDirectGroupWidth = 32;
constexpr int kDirectGroupHeight = 4;
constexpr int kDirectRows = 3;

// Layers of the box statistics (21 sums of products in 6 vec4s) and of the
// coefficients (one layer an output channel: its row of A, then b).
constexpr int kStatisticsLayers = 6;
constexpr int kCoefficientLayers = 3;

// What a box window fits for each output channel: three output channels
// from all three input channels (the colour model) or each from its own (the
// per-channel model; a one-channel input is read as grey), or one output
// channel, a map (mask, matte, depth), from all three ("kMapColour") or from
// the input's luma ("kMapLuma", the uniform "luma": weights summing to 1).
enum class BoxFit { kColour, kPerChannel, kMapColour, kMapLuma };
// The passes of a fit: the sliding ones, then the direct ones of the 3x3 box.
enum class BoxStep {
    kStatisticsRows,
    kCoefficients,
    kCoefficientRows,
    kCoefficientMeans,
    kDirectCoefficients,
    kDirectMeans,
};
// The text of one pass of a fit, built on first use and kept for the life of
// the process (the colour and per-channel fits share theirs: uniform "colour").
const char* boxShaderText(BoxFit fit, BoxStep step);
// The textures of means a fit stores (one an output channel: its A and b).
int boxOutputChannels(BoxFit fit);

// The colour fit's texts, by name.
// Sums along "axis" (rows) of the products of the input scale and the guide over 2r+1 texels.
extern const char* const BOX_STATISTICS_ROWS_SHADER;
// Sums of those along "axis" (columns): the box means, then A and b of the box.
extern const char* const BOX_COEFFICIENTS_SHADER;
// Sums of the coefficients along "axis" (rows; 32-bit floats).
extern const char* const BOX_COEFFICIENT_ROWS_SHADER;
// Sums of those along "axis" (columns): the means of A and b, stored as half floats.
extern const char* const BOX_COEFFICIENT_MEANS_SHADER;
// The default 3x3 window in two passes: A and b of each texel's box from the
// input scale and the guide, then their means, stored as half floats.
extern const char* const BOX_DIRECT_COEFFICIENTS_SHADER;
extern const char* const BOX_DIRECT_MEANS_SHADER;
// The radius up to which the direct passes take over from the sliding ones.
constexpr int kDirectBoxRadius = 1;
// Full size: out = A * (input - 0.5) + b + outputCentre, A and b sampled bilinearly.
extern const char* const BOX_COMBINE_FRAGMENT_SHADER;
// Full size, a map: out = A . (input - 0.5) + b in red.
extern const char* const BOX_MAP_COMBINE_FRAGMENT_SHADER;

}  // namespace velmora
