#pragma once

// GLSL ES 3.10 compute texts of the session's full-size combine: the means
// of the coefficients sampled as the quad combine samples them, applied to
// the input read through inputRowAt, and stored in the layout of the caller's
// output rows, so that the read-back is a copy of bytes. Internal to the
// library.

namespace velmora {

// How the coefficients are held and applied.
enum class CombineModel {
    kPerChannel,  // "meanA", "meanB": the means of a and b, A * I + B per channel
    kBoxWindow,   // "coefficientsR", "G", "B": a row of A and b each, for input centred on 0.5
    kMap,         // "coefficientsR": a one-channel map's A and b, likewise
};

// What the image "resultImage" (RGBA8, binding 0) receives per pixel.
enum class CombineStore {
    kPackedRgb,    // the bytes of RGB8 rows: four pixels in three texels
    kRgba,         // RGBA, the alpha of the input
    kBgra,         // BGRA, the alpha of the input
    kOpaqueRgba,   // RGBA, alpha 1 (the host's texture, as the quad combine draws it)
};

// Pixels one invocation covers: kCombineColumns of a row (the pixels of
// three packed texels); the work group is kCombineGroupX x kCombineGroupY
// invocations (128, what every context runs).
constexpr int kCombineColumns = 4;
constexpr int kCombineGroupX = 32;
constexpr int kCombineGroupY = 4;

// How the input texture holds the input (input_at.h).
enum class CombineInput {
    kRgba8Texture,    // one texel a pixel: INPUT_AT_RGBA8_TEXTURE
    kPackedRgb8Rows,  // the bytes of RGB8 rows: INPUT_AT_PACKED_RGB8_ROWS
};

// The whole text, each built on first use and kept for the life of the
// process. The uniform "fullSize" is the input's width and height.
const char* computeCombineText(CombineModel model, CombineStore store, CombineInput input);

}  // namespace velmora
