#pragma once

// The box-window models at the guide's size: from the input scale and the
// guide, compute passes make the means of A and b (the colour model's 3x3 A,
// or the per-channel model's diagonal one) over a (2r+1)x(2r+1) box: two
// direct passes for the 3x3 box, four sliding ones for wider boxes. The
// combine pass samples them. Their texts: shaders/box_model_shaders.h.
// Internal to the library.
//
// Storage: the sums and A and b are 32-bit floats (texel fetches only, never
// filtered); the means of A and b that the combine filters are RGBA16F, one
// texture an output channel (its row of A, then b for input centred on 0.5).

#include <GLES3/gl31.h>

#include "algorithm/guide_filter/model/coefficient_stage.h"
#include "algorithm/guide_filter/shaders/box_model_shaders.h"
#include "common/gl_object.h"

namespace velmora {
namespace guide_pipeline {

// What one run fits: the fit (box_model_shaders.h) and, for kMapLuma, the
// luma weights of the input's colour space.
struct BoxTarget {
    BoxFit fit = BoxFit::kPerChannel;
    float luma[3] = {0.299f, 0.587f, 0.114f};
};
// The fit of `model` for an input and an output of those channel counts (1
// or 3), with the luma of `colorSpace` (GUIDE_FILTER_GPU_COLOR_SPACE_*).
// A one-channel input fits each output channel from its one channel.
BoxTarget boxTargetOf(FilterModel model, int inputChannels, int outputChannels, int colorSpace);

// The images a pipeline's box window fits: their colour channels (3, or 1:
// a grey input, a map) and the input's colour space (a map's luma).
struct BoxShape {
    int inputChannels = 3;
    int outputChannels = 3;
    int colorSpace = 0;
};

class BoxModelStage final : public CoefficientStage {
public:
    explicit BoxModelStage(const BoxShape& shape = {}) : shape_(shape) {}
    // Makes the textures at the guide's size (one texture of means an output
    // channel): 0, or kPipelineFailed (recorded).
    int prepare(int width, int height) override;
    // The passes of `run` from the input scale and the guide (read
    // through `guideSampler`, 0: the texture's own parameters): 0, or
    // kPipelineFailed (recorded) when a program could not be had.
    int run(ComputeProgramSource& programs, GLuint inputScale, GLuint guide, GLuint guideSampler,
            const FilterRun& run) override;
    // Puts the means of the coefficients on kCoefficientUnit and the two
    // after it as `program`'s "coefficientsR", "G" and "B" (a map's one as
    // "coefficientsR"), and sets what the last run's b is kept about
    // ("outputCentre"); leaves `program` in use.
    void bindCoefficients(GLuint program) const override;
    CombineModel combineModel() const override {
        return shape_.outputChannels == 1 ? CombineModel::kMap : CombineModel::kBoxWindow;
    }
    // Forgets every name without deleting it (its context is gone).
    void abandon() override;

private:
    enum class Walk;
    struct Pass;
    int prepareSlidingTargets();
    // 0 when no GL error is pending and `named`; else kPipelineFailed, recorded.
    int checkMade(const char* what, bool named) const;
    int dispatch(ComputeProgramSource& programs, const Pass& pass, const FilterRun& run,
                 const BoxTarget& target);
    void dispatchOver(Walk walk) const;

    BoxShape shape_;
    int width_ = 0;
    int height_ = 0;
    bool colour_ = false;  // the last run's fit: b about 0.5 (the colour fit) or 0
    GlTexture coefficients_;     // A and b of each box
    GlTexture statistics_;       // the sliding passes': row sums of the products
    GlTexture coefficientRows_;  // and of A and b
    GlTexture means_[3];         // the means of A and b of each output channel, half floats
};

}  // namespace guide_pipeline
}  // namespace velmora
