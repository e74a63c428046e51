#pragma once

// The box-window models at the guide's size: from the shrunk input and the
// guide, four compute passes make the means of A and b (the colour model's
// 3x3 A, or the per-channel model's diagonal one) over a (2r+1)x(2r+1) box;
// the combine pass samples them. Internal to the library.
//
// Storage: the sums and A and b are 32-bit floats (texel fetches only, never
// filtered); the means of A and b that the combine filters are RGBA16F, one
// layer an output channel (its row of A, then b for input centred on 0.5).

#include <GLES3/gl31.h>

#include "algorithm/guide_filter/pipeline/filter_options.h"
#include "common/gl_object.h"

namespace velmora {
namespace guide_pipeline {

// Where the stage's compute programs come from and go back to.
class ComputeProgramSource {
public:
    // 0 when the program could not be had (recorded by the source).
    virtual GLuint computeProgram(const char* source) = 0;
    virtual void doneWithComputeProgram(GLuint program) = 0;

protected:
    ~ComputeProgramSource() = default;
};

// The texture unit the combine samples the coefficients from (the input is on 0).
constexpr int kCoefficientUnit = 1;

class BoxModelStage {
public:
    // Makes the textures at the guide's size: 0, or kPipelineFailed (recorded).
    int prepare(int width, int height);
    // The four passes of `run` from the shrunk input and the guide (read
    // through `guideSampler`, 0: the texture's own parameters): 0, or
    // kPipelineFailed (recorded) when a program could not be had.
    int run(ComputeProgramSource& programs, GLuint shrunkInput, GLuint guide, GLuint guideSampler,
            const FilterRun& run);
    // Puts the means of the coefficients on kCoefficientUnit as `program`'s
    // "coefficients"; leaves `program` in use.
    void bindCoefficients(GLuint program) const;
    // Forgets every name without deleting it (its context is gone).
    void abandon();

private:
    struct Pass;
    int dispatch(ComputeProgramSource& programs, const Pass& pass, const FilterRun& run);

    int width_ = 0;
    int height_ = 0;
    GlTexture statistics_;       // row sums of the products
    GlTexture coefficients_;     // A and b of each box
    GlTexture coefficientRows_;  // their row sums
    GlTexture means_;            // the means of A and b, half floats, filtered
};

}  // namespace guide_pipeline
}  // namespace velmora
