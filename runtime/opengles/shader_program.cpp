/*
 * Compiles shaders and links programs, handing back either a live GL name or 0 with the driver's
 * log. Both link paths end in checkLinked, which deletes a program that did not link, so a failed
 * build leaves the caller nothing to free. Logs travel by move in InfoLog, whose buffer has one
 * owner at a time.
 */
#include "runtime/opengles/shader_program.h"

#include <cstdlib>
#include <utility>

namespace velmora {
namespace programs {
namespace {

// Lengths 0 and 1 mean an empty log (1 is the terminating NUL alone).
constexpr GLint kMinInfoLogLength = 2;

// Takes the query pair as parameters so shaders and programs share one reader. The reported length
// counts the NUL: a log of "ab" gives 3, and 3 bytes are allocated. If malloc fails, the null
// pointer yields an empty log.
template <class GetIv, class GetLog>
InfoLog readInfoLog(GLuint object, GetIv getIv, GetLog getLog) {
    GLint length = 0;
    getIv(object, GL_INFO_LOG_LENGTH, &length);
    if (length < kMinInfoLogLength) return InfoLog();
    char* text = static_cast<char*>(std::malloc(static_cast<size_t>(length)));
    if (text != nullptr) getLog(object, length, nullptr, text);
    return InfoLog(text);
}

bool isLinked(GLuint program) {
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    return linked != 0;
}

}  // namespace

InfoLog::~InfoLog() { std::free(text_); }

InfoLog::InfoLog(InfoLog&& other) noexcept : text_(std::exchange(other.text_, nullptr)) {}

InfoLog& InfoLog::operator=(InfoLog&& other) noexcept {
    // Without this test a self-move would free the buffer and then keep the dangling pointer, to
    // be freed again later.
    if (this != &other) {
        std::free(text_);
        text_ = std::exchange(other.text_, nullptr);
    }
    return *this;
}

InfoLog shaderInfoLog(GLuint shader) {
    return readInfoLog(shader, glGetShaderiv, glGetShaderInfoLog);
}

InfoLog programInfoLog(GLuint program) {
    return readInfoLog(program, glGetProgramiv, glGetProgramInfoLog);
}

ShaderBuild compileShader(GLenum type, GLsizei count, const char* const* sources) {
    ShaderBuild build;
    const GLuint shader = glCreateShader(type);
    if (shader == 0) return build;
    build.created = true;
    glShaderSource(shader, count, sources, nullptr);
    glCompileShader(shader);
    GLint compiled = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (compiled != 0) {
        build.shader = shader;
        return build;
    }
    // The log belongs to the shader object, so it is copied out before the delete.
    build.log = shaderInfoLog(shader);
    glDeleteShader(shader);
    return build;
}

ProgramBuild linkProgram(std::initializer_list<GLuint> shaders) {
    const GLuint program = glCreateProgram();
    if (program != 0) {
        for (GLuint shader : shaders) glAttachShader(program, shader);
        glLinkProgram(program);
    }
    // Attached shaders are freed with their program; unattached ones now.
    for (GLuint shader : shaders) glDeleteShader(shader);
    if (program == 0) return ProgramBuild();
    return checkLinked(program);
}

ProgramBuild checkLinked(GLuint program) {
    ProgramBuild build;
    build.created = true;
    if (isLinked(program)) {
        build.program = program;
        return build;
    }
    build.log = programInfoLog(program);
    glDeleteProgram(program);
    return build;
}

}  // namespace programs
}  // namespace velmora
