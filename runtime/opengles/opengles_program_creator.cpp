/*
 * Turns GLSL strings or a driver binary into a linked compute program, adding argument checks and
 * log records around the helpers in programs. Source text passes through loadShader and then
 * linkProgram; a binary is loaded into a fresh program and judged by checkLinked, the same test
 * that ends the source path. No state is kept between calls, and the GL context must be current
 * throughout.
 */
#include "runtime/opengles/opengles_program_creator.h"

#include "runtime/opengles/shader_program.h"
#include "algorithm/velmora_status.h"
#include "common/velmora_log_internal.h"

namespace velmora {
namespace {

bool sourcesPresent(const char** pSource, int count) {
    if (pSource == nullptr) return false;
    for (int i = 0; i < count; ++i)
        if (pSource[i] == nullptr) return false;
    return true;
}

constexpr int kBuildFailed = GUIDE_FILTER_GPU_FAILED;

}  // namespace

// Returns 0 for missing strings, for a shader object GL could not create and for a failed compile
// alike; a log comes back from the last of these.
int OpenGLESProgramCreator::loadShader(GLenum type, const char** pSource, int count) {
    // glShaderSource reads every one of the count strings.
    if (!sourcesPresent(pSource, count)) {
        VELMORA_LOGE("pSource is null");
        return 0;
    }
    const programs::ShaderBuild build = programs::compileShader(type, count, pSource);
    if (build.log) VELMORA_LOGE("psz_info: %s", build.log.text());
    return static_cast<int>(build.shader);
}

int OpenGLESProgramCreator::createComputeProgram(const char** pSource, int count,
                                                 GLuint* program) {
    if (program == nullptr) {
        VELMORA_LOGE("program is null");
        return kBuildFailed;
    }
    const int shader = loadShader(GL_COMPUTE_SHADER, pSource, count);
    if (shader <= 0) {
        VELMORA_LOGE("loadShader fail");
        return kBuildFailed;
    }
    // linkProgram flags the shader for deletion whatever the outcome, so none of the returns below
    // has to free it.
    const programs::ProgramBuild build = programs::linkProgram({static_cast<GLuint>(shader)});
    if (!build.created) {
        VELMORA_LOGE("glCreateProgram fail");
        return kBuildFailed;
    }
    if (build.program != 0) {
        *program = build.program;
        return 0;
    }
    if (build.log) VELMORA_LOGE("psz_info: %s", build.log.text());
    VELMORA_LOGE("create program fail");
    return kBuildFailed;
}

int OpenGLESProgramCreator::createComputeProgramBinary(const char* shader_binary,
                                                       GLenum binaryFormat, int length,
                                                       GLuint* program) {
    if (shader_binary == nullptr) {
        VELMORA_LOGE("shader_binary is null");
        return kBuildFailed;
    }
    if (program == nullptr) {
        VELMORA_LOGE("program is null");
        return kBuildFailed;
    }
    const GLuint p = glCreateProgram();
    if (p == 0) {
        VELMORA_LOGE("glCreateProgram fail");
        return kBuildFailed;
    }
    glProgramBinary(p, binaryFormat, shader_binary, length);
    // glProgramBinary returns nothing; a binary the driver rejects shows up as a false link
    // status, on which checkLinked deletes p.
    const programs::ProgramBuild build = programs::checkLinked(p);
    if (build.program != 0) {
        *program = build.program;
        return 0;
    }
    if (build.log) VELMORA_LOGE("pszInfo: %s", build.log.text());
    VELMORA_LOGE("create program fail");
    return kBuildFailed;
}

// Zeroing the name makes a second call on the same variable harmless.
void OpenGLESProgramCreator::destroyProgram(GLuint* program) {
    if (program == nullptr) return;
    if (*program != 0) glDeleteProgram(*program);
    *program = 0;
}

}  // namespace velmora
