#include "runtime/opengles/opengles_program_creator.h"

#include <cstdlib>

#include "common/velmora_log_internal.h"

namespace velmora {
namespace {

// Lengths 0 and 1 mean an empty log (1 is the terminating NUL alone).
constexpr GLint kMinInfoLogLength = 2;

// The driver's log of a shader or program in a malloc buffer, or null when it is
// empty or the buffer could not be had. The caller frees it.
char* shaderInfoLog(GLuint shader) {
    GLint length = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    if (length < kMinInfoLogLength) return nullptr;
    char* log = static_cast<char*>(malloc(static_cast<size_t>(length)));
    if (log != nullptr) glGetShaderInfoLog(shader, length, nullptr, log);
    return log;
}

char* programInfoLog(GLuint program) {
    GLint length = 0;
    glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    if (length < kMinInfoLogLength) return nullptr;
    char* log = static_cast<char*>(malloc(static_cast<size_t>(length)));
    if (log != nullptr) glGetProgramInfoLog(program, length, nullptr, log);
    return log;
}

bool sourcesPresent(const char** pSource, int count) {
    if (pSource == nullptr) return false;
    for (int i = 0; i < count; ++i)
        if (pSource[i] == nullptr) return false;
    return true;
}

bool linked(GLuint program) {
    GLint status = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &status);
    return status != GL_FALSE;
}

}  // namespace

int OpenGLESProgramCreator::loadShader(GLenum type, const char** pSource, int count) {
    // glShaderSource reads every one of the count strings.
    if (!sourcesPresent(pSource, count)) {
        VELMORA_LOGE("pSource is null");
        return 0;
    }
    const GLuint shader = glCreateShader(type);
    if (shader == 0) return 0;
    glShaderSource(shader, count, pSource, nullptr);
    glCompileShader(shader);
    GLint compiled = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (compiled != GL_FALSE) return static_cast<int>(shader);

    if (char* log = shaderInfoLog(shader)) {
        VELMORA_LOGE("psz_info: %s", log);
        free(log);
    }
    glDeleteShader(shader);
    return 0;
}

int OpenGLESProgramCreator::createComputeProgram(const char** pSource, int count,
                                                 GLuint* program) {
    if (program == nullptr) {
        VELMORA_LOGE("program is null");
        return -1;
    }
    const int shader = loadShader(GL_COMPUTE_SHADER, pSource, count);
    if (shader <= 0) {
        VELMORA_LOGE("loadShader fail");
        return -1;
    }
    const GLuint p = glCreateProgram();
    if (p == 0) {
        glDeleteShader(static_cast<GLuint>(shader));
        VELMORA_LOGE("glCreateProgram fail");
        return -1;
    }
    glAttachShader(p, static_cast<GLuint>(shader));
    glLinkProgram(p);
    // Flagged for deletion: the shader goes when the program does.
    glDeleteShader(static_cast<GLuint>(shader));
    if (linked(p)) {
        *program = p;
        return 0;
    }

    if (char* log = programInfoLog(p)) {
        VELMORA_LOGE("psz_info: %s", log);
        free(log);
    }
    glDeleteProgram(p);
    VELMORA_LOGE("create program fail");
    return -1;
}

int OpenGLESProgramCreator::createComputeProgramBinary(const char* shader_binary,
                                                       GLenum binaryFormat, int length,
                                                       GLuint* program) {
    if (shader_binary == nullptr) {
        VELMORA_LOGE("shader_binary is null");
        return -1;
    }
    if (program == nullptr) {
        VELMORA_LOGE("program is null");
        return -1;
    }
    const GLuint p = glCreateProgram();
    if (p == 0) {
        VELMORA_LOGE("glCreateProgram fail");
        return -1;
    }
    glProgramBinary(p, binaryFormat, shader_binary, length);
    if (linked(p)) {
        *program = p;
        return 0;
    }

    if (char* log = programInfoLog(p)) {
        VELMORA_LOGE("pszInfo: %s", log);
        free(log);
    }
    glDeleteProgram(p);
    VELMORA_LOGE("create program fail");
    return -1;
}

void OpenGLESProgramCreator::destroyProgram(GLuint* program) {
    if (program == nullptr) return;
    if (*program != 0) glDeleteProgram(*program);
    *program = 0;
}

}  // namespace velmora
