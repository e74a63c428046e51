#include "algorithm/guide_filter/box/box_model_stage.h"

#include "algorithm/guide_filter/shaders/box_model_shaders.h"
#include "algorithm/velmora_status.h"
#include "common/last_error.h"

namespace velmora {
namespace guide_pipeline {
namespace {

constexpr int kSourceUnit = 0;
constexpr int kGuideUnit = 1;
constexpr GLuint kOutputImageUnit = 0;

// An immutable texture clamped to the edge: a 2D array of `layers` of 32-bit
// floats, read by texel fetches only (a linear filter would make it
// incomplete where float filtering is missing), or, with `layers` 0, one
// output channel's means of A and b, half floats that the combine filters.
GlTexture makeTarget(GLenum internalFormat, int width, int height, int layers) {
    const GLenum target = layers > 0 ? GL_TEXTURE_2D_ARRAY : GL_TEXTURE_2D;
    const GLint filter = layers > 0 ? GL_NEAREST : GL_LINEAR;
    GlTexture texture;
    glGenTextures(1, texture.out());
    glBindTexture(target, texture.get());
    if (layers > 0)
        glTexStorage3D(target, 1, internalFormat, width, height, layers);
    else
        glTexStorage2D(target, 1, internalFormat, width, height);
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(target, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return texture;
}

void bindTexture(int unit, GLenum target, GLuint texture, GLuint sampler) {
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(target, texture);
    glBindSampler(unit, sampler);
}

}  // namespace

// How a pass covers the guide's size: sliding along rows or columns, or one
// invocation a texel summing its whole box.
enum class BoxModelStage::Walk { kRows, kColumns, kDirect };

// One compute pass: its text, what it reads (null: the input scale and the
// guide) and the images it writes (the layers of one array, or three textures
// from image unit 0 on).
struct BoxModelStage::Pass {
    const char* name;
    const char* source;
    const GlTexture* input;
    const GlTexture* output;
    int outputCount;
    GLenum outputFormat;
    Walk walk;
    bool coefficients;  // sets "eps" and "colour"
};

int BoxModelStage::prepare(int width, int height) {
    width_ = width;
    height_ = height;
    coefficients_ = makeTarget(GL_RGBA32F, width, height, kCoefficientLayers);
    for (GlTexture& mean : means_) mean = makeTarget(GL_RGBA16F, width, height, 0);
    return checkMade("box-window targets", coefficients_ && means_[0] && means_[1] && means_[2]);
}

// The row sums of the sliding passes, made by the first run of a wider box.
int BoxModelStage::prepareSlidingTargets() {
    if (statistics_) return 0;
    statistics_ = makeTarget(GL_RGBA32F, width_, height_, kStatisticsLayers);
    coefficientRows_ = makeTarget(GL_RGBA32F, width_, height_, kCoefficientLayers);
    return checkMade("box-window row sums", statistics_ && coefficientRows_);
}

int BoxModelStage::checkMade(const char* what, bool named) const {
    glBindTexture(GL_TEXTURE_2D_ARRAY, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    if (glGetError() == GL_NO_ERROR && named) return 0;
    VELMORA_FAIL("guide filter %s of %dx%d could not be made", what, width_, height_);
    return GUIDE_FILTER_GPU_PIPELINE_FAILED;
}

int BoxModelStage::run(ComputeProgramSource& programs, GLuint inputScale, GLuint guide,
                       GLuint guideSampler, const FilterRun& run) {
    // The default window in two passes; wider ones slide, in four.
    const Pass direct[] = {
        {"box coefficients", BOX_DIRECT_COEFFICIENTS_SHADER, nullptr, &coefficients_, 1,
         GL_RGBA32F, Walk::kDirect, true},
        {"box coefficient means", BOX_DIRECT_MEANS_SHADER, &coefficients_, means_,
         kCoefficientLayers, GL_RGBA16F, Walk::kDirect, false},
    };
    const Pass sliding[] = {
        {"box statistics", BOX_STATISTICS_ROWS_SHADER, nullptr, &statistics_, 1, GL_RGBA32F,
         Walk::kRows, false},
        {"box coefficients", BOX_COEFFICIENTS_SHADER, &statistics_, &coefficients_, 1, GL_RGBA32F,
         Walk::kColumns, true},
        {"box coefficient rows", BOX_COEFFICIENT_ROWS_SHADER, &coefficients_, &coefficientRows_, 1,
         GL_RGBA32F, Walk::kRows, false},
        {"box coefficient means", BOX_COEFFICIENT_MEANS_SHADER, &coefficientRows_, means_,
         kCoefficientLayers, GL_RGBA16F, Walk::kColumns, false},
    };
    const bool slides = run.boxRadius > kDirectBoxRadius;
    if (slides && prepareSlidingTargets() != 0) return GUIDE_FILTER_GPU_PIPELINE_FAILED;
    const Pass* passes = slides ? sliding : direct;
    const int count = slides ? 4 : 2;
    for (int i = 0; i < count; ++i) {
        const Pass& pass = passes[i];
        if (pass.input == nullptr) {
            bindTexture(kSourceUnit, GL_TEXTURE_2D, inputScale, 0);
            bindTexture(kGuideUnit, GL_TEXTURE_2D, guide, guideSampler);
        } else {
            bindTexture(kSourceUnit, GL_TEXTURE_2D_ARRAY, pass.input->get(), 0);
        }
        const int status = dispatch(programs, pass, run);
        if (status != 0) return status;
    }
    bindTexture(kGuideUnit, GL_TEXTURE_2D, 0, 0);
    return 0;
}

int BoxModelStage::dispatch(ComputeProgramSource& programs, const Pass& pass,
                            const FilterRun& run) {
    const GLuint program = programs.computeProgram(pass.source);
    if (program == 0) {
        setLastError("the program of the %s pass did not build", pass.name);
        return GUIDE_FILTER_GPU_PIPELINE_FAILED;
    }
    glUseProgram(program);
    glUniform2i(glGetUniformLocation(program, "size"), width_, height_);
    glUniform1i(glGetUniformLocation(program, "radius"), run.boxRadius);
    if (pass.walk != Walk::kDirect) {
        const bool rows = pass.walk == Walk::kRows;
        glUniform2i(glGetUniformLocation(program, "axis"), rows ? 1 : 0, rows ? 0 : 1);
    }
    if (pass.coefficients) {
        glUniform1f(glGetUniformLocation(program, "eps"), run.eps / (255.0f * 255.0f));
        glUniform1i(glGetUniformLocation(program, "colour"), run.model == FilterModel::kColour);
    }
    // One image: every layer of the array; three: each texture's level.
    const GLboolean layered = pass.outputCount == 1 ? GL_TRUE : GL_FALSE;
    for (int i = 0; i < pass.outputCount; ++i)
        glBindImageTexture(kOutputImageUnit + i, pass.output[i].get(), 0, layered, 0,
                           GL_WRITE_ONLY, pass.outputFormat);
    dispatchOver(pass.walk);
    glMemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT);
    programs.doneWithComputeProgram(program);
    return 0;
}

void BoxModelStage::dispatchOver(Walk walk) const {
    const auto groups = [](int count, int per) { return (count + per - 1) / per; };
    switch (walk) {
        case Walk::kRows:
            glDispatchCompute(groups(height_, kBoxGroupLines), groups(width_, kBoxSegment), 1);
            break;
        case Walk::kColumns:
            glDispatchCompute(groups(width_, kBoxGroupLines), groups(height_, kBoxSegment), 1);
            break;
        case Walk::kDirect:
            glDispatchCompute(groups(width_, kDirectGroupWidth),
                              groups(height_, kDirectGroupHeight * kDirectRows), 1);
            break;
    }
}

void BoxModelStage::bindCoefficients(GLuint program) const {
    static const char* const kSamplers[kCoefficientLayers] = {"coefficientsR", "coefficientsG",
                                                              "coefficientsB"};
    glUseProgram(program);
    for (int i = 0; i < kCoefficientLayers; ++i) {
        bindTexture(kCoefficientUnit + i, GL_TEXTURE_2D, means_[i].get(), 0);
        glUniform1i(glGetUniformLocation(program, kSamplers[i]), kCoefficientUnit + i);
    }
}

void BoxModelStage::abandon() {
    statistics_.release();
    coefficients_.release();
    coefficientRows_.release();
    for (GlTexture& mean : means_) mean.release();
}

}  // namespace guide_pipeline
}  // namespace velmora
