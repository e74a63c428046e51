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

// An immutable 2D array of `layers`, clamped to the edge; 32-bit floats are
// read by texel fetches only, and a linear filter would make them incomplete
// where float filtering is missing.
GlTexture makeLayers(GLenum internalFormat, int width, int height, int layers, GLint filter) {
    GlTexture texture;
    glGenTextures(1, texture.out());
    glBindTexture(GL_TEXTURE_2D_ARRAY, texture.get());
    glTexStorage3D(GL_TEXTURE_2D_ARRAY, 1, internalFormat, width, height, layers);
    glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return texture;
}

void bindTexture(int unit, GLenum target, GLuint texture, GLuint sampler) {
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(target, texture);
    glBindSampler(unit, sampler);
}

}  // namespace

// One compute pass: its text, what it reads and the layers it writes.
struct BoxModelStage::Pass {
    const char* name;
    const char* source;
    const GlTexture* output;
    GLenum outputFormat;
    bool coefficients;  // sets "eps" and "colour"
};

int BoxModelStage::prepare(int width, int height) {
    width_ = width;
    height_ = height;
    statistics_ = makeLayers(GL_RGBA32F, width, height, kStatisticsLayers, GL_NEAREST);
    coefficients_ = makeLayers(GL_RGBA32F, width, height, kCoefficientLayers, GL_NEAREST);
    coefficientRows_ = makeLayers(GL_RGBA32F, width, height, kCoefficientLayers, GL_NEAREST);
    means_ = makeLayers(GL_RGBA16F, width, height, kCoefficientLayers, GL_LINEAR);
    glBindTexture(GL_TEXTURE_2D_ARRAY, 0);
    if (glGetError() == GL_NO_ERROR && statistics_ && coefficients_ && coefficientRows_ && means_)
        return 0;
    VELMORA_FAIL("guide filter box-window targets of %dx%d could not be made", width, height);
    return GUIDE_FILTER_GPU_PIPELINE_FAILED;
}

int BoxModelStage::run(ComputeProgramSource& programs, GLuint shrunkInput, GLuint guide,
                       GLuint guideSampler, const FilterRun& run) {
    const Pass passes[] = {
        {"box statistics", BOX_STATISTICS_ROWS_SHADER, &statistics_, GL_RGBA32F, false},
        {"box coefficients", BOX_COEFFICIENTS_SHADER, &coefficients_, GL_RGBA32F, true},
        {"box coefficient rows", BOX_COEFFICIENT_ROWS_SHADER, &coefficientRows_, GL_RGBA32F, false},
        {"box coefficient means", BOX_COEFFICIENT_MEANS_SHADER, &means_, GL_RGBA16F, false},
    };
    const GLuint sources[] = {0, statistics_.get(), coefficients_.get(), coefficientRows_.get()};
    for (int i = 0; i < 4; ++i) {
        if (i == 0) {
            bindTexture(kSourceUnit, GL_TEXTURE_2D, shrunkInput, 0);
            bindTexture(kGuideUnit, GL_TEXTURE_2D, guide, guideSampler);
        } else {
            bindTexture(kSourceUnit, GL_TEXTURE_2D_ARRAY, sources[i], 0);
        }
        const int status = dispatch(programs, passes[i], run);
        if (status != 0) return status;
    }
    bindTexture(kGuideUnit, GL_TEXTURE_2D, 0, 0);
    return 0;
}

int BoxModelStage::dispatch(ComputeProgramSource& programs, const Pass& pass, const FilterRun& run) {
    const GLuint program = programs.computeProgram(pass.source);
    if (program == 0) {
        setLastError("the program of the %s pass did not build", pass.name);
        return GUIDE_FILTER_GPU_PIPELINE_FAILED;
    }
    glUseProgram(program);
    glUniform2i(glGetUniformLocation(program, "size"), width_, height_);
    glUniform1i(glGetUniformLocation(program, "radius"), run.boxRadius);
    if (pass.coefficients) {
        glUniform1f(glGetUniformLocation(program, "eps"), run.eps / (255.0f * 255.0f));
        glUniform1i(glGetUniformLocation(program, "colour"), run.model == FilterModel::kColour);
    }
    glBindImageTexture(kOutputImageUnit, pass.output->get(), 0, GL_TRUE, 0, GL_WRITE_ONLY,
                       pass.outputFormat);
    glDispatchCompute((width_ + kBoxGroupWidth - 1) / kBoxGroupWidth,
                      (height_ + kBoxGroupHeight - 1) / kBoxGroupHeight, 1);
    glMemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT);
    programs.doneWithComputeProgram(program);
    return 0;
}

void BoxModelStage::bindCoefficients(GLuint program) const {
    glUseProgram(program);
    bindTexture(kCoefficientUnit, GL_TEXTURE_2D_ARRAY, means_.get(), 0);
    glUniform1i(glGetUniformLocation(program, "coefficients"), kCoefficientUnit);
}

void BoxModelStage::abandon() {
    statistics_.release();
    coefficients_.release();
    coefficientRows_.release();
    means_.release();
}

}  // namespace guide_pipeline
}  // namespace velmora
