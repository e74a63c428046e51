#pragma once

// A model whose coefficients are made by compute passes of its own at the
// guide's size (the box windows, the bilateral grid) and sampled by the
// combine: what the pipeline asks of it. Internal to the library.

#include <GLES3/gl31.h>

#include "algorithm/guide_filter/options/filter_options.h"
#include "algorithm/guide_filter/shaders/combine_shaders.h"

namespace velmora {
namespace guide_pipeline {

// Where a stage's compute programs come from and go back to.
class ComputeProgramSource {
public:
    // 0 when the program could not be had (recorded by the source).
    virtual GLuint computeProgram(const char* source) = 0;
    virtual void doneWithComputeProgram(GLuint program) = 0;

protected:
    ~ComputeProgramSource() = default;
};

// The first of the three texture units the combine samples the coefficients
// from (the input is on 0).
constexpr int kCoefficientUnit = 1;

class CoefficientStage {
public:
    virtual ~CoefficientStage() = default;
    // Makes what the stage keeps at the guide's size: 0, or kPipelineFailed (recorded).
    virtual int prepare(int width, int height) = 0;
    // The passes of `run` from the shrunk input and the guide (read
    // through `guideSampler`, 0: the texture's own parameters): 0, or
    // kPipelineFailed (recorded) when a program or a target could not be had.
    virtual int run(ComputeProgramSource& programs, GLuint shrunkInput, GLuint guide,
                    GLuint guideSampler, const FilterRun& run) = 0;
    // Puts the coefficients on kCoefficientUnit and the two units after it
    // as the combine's samplers (and sets the combine's uniforms of them);
    // leaves `program` in use.
    virtual void bindCoefficients(GLuint program) const = 0;
    // How the combine samples and applies them.
    virtual CombineModel combineModel() const = 0;
    // Forgets every name without deleting it (its context is gone).
    virtual void abandon() = 0;
};

}  // namespace guide_pipeline
}  // namespace velmora
