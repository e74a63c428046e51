#pragma once

// GLSL ES 3.10 compute texts of the session's full-size combine: the means
// of the coefficients sampled as the quad combine samples them, applied to
// the input read a row segment at a time, and stored as the result's form
// holds it, so that the read-back is a copy of bytes. The input's and the
// result's parts come from their forms (formats/). Internal to the library.

#include <string>

namespace velmora {

// How the coefficients are held and applied.
enum class CombineModel {
    kPerChannel,  // "meanA", "meanB": the means of a and b, A * I + B per channel
    kBoxWindow,   // "coefficientsR", "G", "B": a row of A and b each, for input centred on 0.5, b about "outputCentre"
    kBilateralGrid,  // "gridR", "G", "B": the same in 3D textures over x, y and luminance
    kMap,            // "coefficientsR": a one-channel map's A and b, for input centred on 0.5
};
constexpr int kCombineModelCount = 4;

// Pixels one invocation covers: kCombineColumns of a row (the pixels of
// three packed texels, what inputRowAt gives); the work group is
// kCombineGroupX x kCombineGroupY invocations (128, what every context runs).
constexpr int kCombineColumns = 4;
constexpr int kCombineGroupX = 32;
constexpr int kCombineGroupY = 4;

// The parts of a combine text that its input and its result give.
struct CombineParts {
    const char* readRow;   // declares inputTexture, defines inputRowAt
    const char* images;    // declares resultImage (and its planes)
    const char* pixel;     // the stored vec4 of colours[i] and alphas[i], or null
    const char* storeRow;  // defines storeRow where `pixel` is null
    bool unclamped;        // values stored as computed, else clamped to 0..1
};

// The whole text. The uniform "fullSize" is the input's width and height.
std::string combineText(CombineModel model, const CombineParts& parts);

}  // namespace velmora
