#pragma once

// The YUV <-> RGB matrices of the YUV formats, on 8-bit codes: BT.601,
// BT.709 and BT.2020 luma weights, limited range (Y 16-235, chroma 16-240
// around 128) or full (Y 0-255, chroma 128 +- 127.5). Internal to the library.

namespace velmora {
namespace guide_pipeline {

struct YuvMatrix {
    float kr, kb;      // luma weights of red and blue
    float yOffset;     // Y code of black
    float yScale;      // RGB steps per Y code step
    float cScale;      // RGB-scale chroma per chroma code step
    float rFromV, gFromU, gFromV, bFromU;  // R = Y + rFromV V, G = Y - gFromU U - gFromV V, ...
};

// True for GUIDE_FILTER_GPU_COLOR_SPACE_* and GUIDE_FILTER_GPU_RANGE_* values.
bool knownColorSpace(int colorSpace);
bool knownRange(int range);
// The matrix of a known colour space and range.
const YuvMatrix& yuvMatrixOf(int colorSpace, int range);

}  // namespace guide_pipeline
}  // namespace velmora
