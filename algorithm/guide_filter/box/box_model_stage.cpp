#include "algorithm/guide_filter/box/box_model_stage.h"

#include <algorithm>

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

// Luma weights of R, G and B in each colour space (Kr, 1 - Kr - Kb, Kb).
constexpr float kLuma[3][3] = {
    {0.299f, 0.587f, 0.114f},     // BT.601
    {0.2126f, 0.7152f, 0.0722f},  // BT.709
    {0.2627f, 0.6780f, 0.0593f},  // BT.2020
};

}  // namespace

BoxTarget boxTargetOf(FilterModel model, int inputChannels, int outputChannels, int colorSpace) {
    BoxTarget target;
    if (outputChannels == 1)
        target.fit = model == FilterModel::kColour && inputChannels == 3 ? BoxFit::kMapColour
                                                                         : BoxFit::kMapLuma;
    else
        target.fit = model == FilterModel::kColour && inputChannels == 3 ? BoxFit::kColour
                                                                         : BoxFit::kPerChannel;
    const int space = colorSpace >= 0 && colorSpace < 3 ? colorSpace : 0;
    for (int i = 0; i < 3; ++i) target.luma[i] = kLuma[space][i];
    return target;
}

// How a pass covers the guide's size: sliding along rows or columns, or one
// invocation a texel summing its whole box.
enum class BoxModelStage::Walk { kRows, kColumns, kDirect };

// One compute pass: its text, what it reads (null: the input scale and the
// guide) and the images it writes (the layers of one array, or three textures
// from image unit 0 on).
struct BoxModelStage::Pass {
    const char* name;
    BoxStep step;
    const GlTexture* input;
    const GlTexture* output;
    int outputCount;
    GLenum outputFormat;
    Walk walk;
    bool fitUniforms;  // sets "eps", "colour" and "luma"
};

int BoxModelStage::prepare(int width, int height) {
    width_ = width;
    height_ = height;
    coefficients_ = makeTarget(GL_RGBA32F, width, height, shape_.outputChannels);
    bool made = static_cast<bool>(coefficients_);
    for (int i = 0; i < shape_.outputChannels; ++i) {
        means_[i] = makeTarget(GL_RGBA16F, width, height, 0);
        made = made && means_[i];
    }
    return checkMade("box-window targets", made);
}

// The row sums of the sliding passes, made by the first run of a wider box.
int BoxModelStage::prepareSlidingTargets() {
    if (statistics_) return 0;
    statistics_ = makeTarget(GL_RGBA32F, width_, height_, kStatisticsLayers);
    coefficientRows_ = makeTarget(GL_RGBA32F, width_, height_, shape_.outputChannels);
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
                       GLuint guideSampler, const FilterRun& request) {
    const BoxTarget target = boxTargetOf(request.model, shape_.inputChannels,
                                         shape_.outputChannels, shape_.colorSpace);
    // A map's default window is the 3x3 box (it has no nine-tap cross).
    FilterRun run = request;
    run.boxRadius = std::max(run.boxRadius, kDirectBoxRadius);
    // The default window in two passes; wider ones slide, in four.
    const int means = shape_.outputChannels;
    const Pass direct[] = {
        {"box coefficients", BoxStep::kDirectCoefficients, nullptr, &coefficients_, 1, GL_RGBA32F,
         Walk::kDirect, true},
        {"box coefficient means", BoxStep::kDirectMeans, &coefficients_, means_, means, GL_RGBA16F,
         Walk::kDirect, false},
    };
    const Pass sliding[] = {
        {"box statistics", BoxStep::kStatisticsRows, nullptr, &statistics_, 1, GL_RGBA32F,
         Walk::kRows, true},
        {"box coefficients", BoxStep::kCoefficients, &statistics_, &coefficients_, 1, GL_RGBA32F,
         Walk::kColumns, true},
        {"box coefficient rows", BoxStep::kCoefficientRows, &coefficients_, &coefficientRows_, 1,
         GL_RGBA32F, Walk::kRows, false},
        {"box coefficient means", BoxStep::kCoefficientMeans, &coefficientRows_, means_, means,
         GL_RGBA16F, Walk::kColumns, false},
    };
    colour_ = target.fit == BoxFit::kColour;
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
        const int status = dispatch(programs, pass, run, target);
        if (status != 0) return status;
    }
    bindTexture(kGuideUnit, GL_TEXTURE_2D, 0, 0);
    return 0;
}

int BoxModelStage::dispatch(ComputeProgramSource& programs, const Pass& pass,
                            const FilterRun& run, const BoxTarget& target) {
    const GLuint program = programs.computeProgram(boxShaderText(target.fit, pass.step));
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
    if (pass.fitUniforms) {
        glUniform1f(glGetUniformLocation(program, "eps"), run.eps / (255.0f * 255.0f));
        glUniform1i(glGetUniformLocation(program, "colour"), target.fit == BoxFit::kColour);
        glUniform3fv(glGetUniformLocation(program, "luma"), 1, target.luma);
    }
    // The arrays: every layer; the textures of means: each one's level.
    const GLboolean layered = pass.outputFormat == GL_RGBA32F ? GL_TRUE : GL_FALSE;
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
    for (int i = 0; i < shape_.outputChannels; ++i) {
        bindTexture(kCoefficientUnit + i, GL_TEXTURE_2D, means_[i].get(), 0);
        glUniform1i(glGetUniformLocation(program, kSamplers[i]), kCoefficientUnit + i);
    }
    glUniform1f(glGetUniformLocation(program, "outputCentre"), colour_ ? 0.5f : 0.0f);
}

void BoxModelStage::abandon() {
    statistics_.release();
    coefficients_.release();
    coefficientRows_.release();
    for (GlTexture& mean : means_) mean.release();
}

}  // namespace guide_pipeline
}  // namespace velmora
