/*
 * Runs the guide filter once per call and supplies the helpers that build its targets and
 * programs. process() goes straight to processStep7(), which reads the context's limits, checks
 * the request, derives the sizes and hands a builders object to runPerCall(). The helpers pass
 * their work to stage functions and turn a reported failure into a log line. init() and release()
 * do nothing, and no body here touches a member field, so a call leaves nothing in the object for
 * the next. The GL work needs a current OpenGL ES context.
 */
#include "algorithm/guide_filter/gpu_guide_filter.h"

#include "algorithm/guide_filter/downscale/area_params.h"
#include "algorithm/guide_filter/gpu_guide_filter_builders.h"
#include "algorithm/guide_filter/pipeline/per_call_run.h"
#include "algorithm/guide_filter/pipeline/filter_request.h"
#include "runtime/opengles/shader_program.h"
#include "algorithm/guide_filter/targets/targets.h"
#include "common/velmora_log_internal.h"

// The members below write the records of the filter's operations; the work
// itself is done by the stage that owns it (downscale/, targets/,
// runtime/opengles/shader_program, pipeline/). The pipeline reaches them
// through GpuGuideFilterBuilders, so that those records keep these names.

namespace velmora {

using namespace guide_pipeline;

CGpuGuideFilter::~CGpuGuideFilter() = default;

int CGpuGuideFilter::init() { return 0; }

int CGpuGuideFilter::process(const SGuideFilterInfo& info) { return processStep7(info); }

void CGpuGuideFilter::release() {}

int CGpuGuideFilter::calcAreaParams(int srcSize, int dstSize, int maxSmallBlockCount,
                                    std::vector<SGuideFilterParamsInfo>& paramsInfo,
                                    int* smallBlockCount, int* bigBlockPixelCount,
                                    int* bigBlockCount) {
    int refusedCount = 0;
    // The call is qualified because the plain name would find this member, which has no parameter
    // for the refused count. That count serves only the log; the stage's status is returned
    // unchanged, zero meaning success.
    const int status = guide_pipeline::calcAreaParams(srcSize, dstSize, maxSmallBlockCount,
                                                      paramsInfo, smallBlockCount,
                                                      bigBlockPixelCount, bigBlockCount,
                                                      &refusedCount);
    if (status != 0)
        VELMORA_LOGE("test velmora the src_size's scale no supported count:%d", refusedCount);
    return status;
}

// --- framebuffer and texture helpers ------------------------------------------

void CGpuGuideFilter::createFBO(GLuint* fbo, GLuint* texture, int internalFormat, int width,
                                int height, GLenum format, GLenum type) {
    if (!createTargetFramebuffer(fbo, texture, Storage::kMutable, internalFormat, width, height,
                                 format, type)) {
        VELMORA_LOGE("test velmora create fbo fail");
        // The framebuffer may exist although its texture failed, so both are handed over; null
        // fills the slot of a second texture.
        deleteFramebufferAndTextures(fbo, texture, nullptr);
    }
    unbindTarget();
}

void CGpuGuideFilter::createComputeFBO(GLuint* fbo, GLuint* texture, int internalFormat,
                                       int width, int height, GLenum format, GLenum type) {
    // OpenGL ES lets a compute shader bind a texture as an image only if its storage is immutable,
    // which createFBO()'s mutable storage is not.
    if (!createTargetFramebuffer(fbo, texture, Storage::kImmutable, internalFormat, width, height,
                                 format, type)) {
        VELMORA_LOGE("test velmora create fbo fail");
        deleteFramebufferAndTextures(fbo, texture, nullptr);
    }
    unbindTarget();
}

void CGpuGuideFilter::attachFBO(GLuint* fbo, GLuint* texture, int internalFormat, int width,
                                int height, GLenum format, GLenum type) {
    // attachNewTexture() is given no framebuffer name, so this bind must come first, and *fbo must
    // already name a framebuffer.
    glBindFramebuffer(GL_FRAMEBUFFER, *fbo);
    if (!attachNewTexture(texture, Storage::kMutable, internalFormat, width, height, format,
                          type)) {
        VELMORA_LOGE("test velmora create fbo fail");
        deleteFramebufferAndTextures(fbo, texture, nullptr);
    }
    unbindTarget();
}

void CGpuGuideFilter::createFBOTextures(GLuint* fbo, GLuint* texture0, GLuint* texture1,
                                        int internalFormat, int width, int height, GLenum format,
                                        GLenum type) {
    if (!createTwoTargetFramebuffer(fbo, texture0, texture1, internalFormat, width, height, format,
                                    type)) {
        VELMORA_LOGE("test velmora create fbo textures fail");
        deleteFramebufferAndTextures(fbo, texture0, texture1);
    }
    unbindTarget();
}

// --- shader program helpers ---------------------------------------------------

GLuint CGpuGuideFilter::loadShader(GLenum type, const char* source) {
    // The log is tested apart from the created flag, since a shader object can exist and still
    // fail to compile. The program builders below take a zero name as failure.
    const programs::ShaderBuild build = programs::compileShader(type, 1, &source);
    if (!build.created) VELMORA_LOGE("loadShader glCreateShader fail");
    if (build.log) VELMORA_LOGE("test velmora error compiling shader:%s", build.log.text());
    return build.shader;
}

GLuint CGpuGuideFilter::creatProgram(const char* vertexSource, const char* fragmentSource) {
    // Both stages are compiled before either is checked, so two broken sources are both reported
    // in one call.
    const GLuint vertexShader = loadShader(GL_VERTEX_SHADER, vertexSource);
    const GLuint fragmentShader = loadShader(GL_FRAGMENT_SHADER, fragmentSource);
    if (vertexShader == 0 || fragmentShader == 0) {
        // One stage may have compiled while the other failed; its shader would leak if it were not
        // deleted here.
        for (GLuint shader : {vertexShader, fragmentShader})
            if (shader != 0) glDeleteShader(shader);
        return 0;
    }
    const programs::ProgramBuild build = programs::linkProgram({vertexShader, fragmentShader});
    if (build.log) VELMORA_LOGE("test velmora error linking program:%s", build.log.text());
    return build.program;
}

GLuint CGpuGuideFilter::createComputeProgram(const char* source) {
    const GLuint shader = loadShader(GL_COMPUTE_SHADER, source);
    if (shader == 0) return 0;
    const programs::ProgramBuild build = programs::linkProgram({shader});
    if (build.log)
        VELMORA_LOGE("test velmora create compute program error info:%s", build.log.text());
    return build.program;
}

// --- the per-call pipeline -----------------------------------------------------

int CGpuGuideFilter::processStep7(const SGuideFilterInfo& info) {
    const ContextCapabilities capabilities = readContextCapabilities();
    // The size limit comes from the context, so the capabilities are read first; a refused request
    // returns before any geometry is derived.
    if (validateRequest(info, capabilities.maxTextureSize) != 0) return kPipelineFailed;
    const FilterGeometry geometry = deriveGeometry(info);
    GpuGuideFilterBuilders builders;
    const PerCallOutcome outcome =
        runPerCall(builders, capabilities, geometry, ruleImages(info, geometry),
                   FilterRun{info.eps});
    // This only picks the log line for the downscale body that failed; the status goes back as
    // runPerCall() set it.
    if (outcome.downscaleProgramFailed) {
        if (outcome.downscaleBody == DownscaleBody::kBothNondivide)
            VELMORA_LOGE("test velmora create nondivide program_1 fail");
        else
            VELMORA_LOGE("test velmora create divide program_1 fail");
    }
    return outcome.status;
}

}  // namespace velmora
