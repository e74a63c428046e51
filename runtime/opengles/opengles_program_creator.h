#pragma once

#include <GLES3/gl31.h>

#include "common/velmora_export.h"

namespace velmora {

// Builds compute programs in the current context from GLSL strings or from a
// driver program binary. Status 0 or -1; a failed glCreateProgram gives 0 with
// the name 0, so callers test the name too.
class VELMORA_API OpenGLESProgramCreator {
public:
    OpenGLESProgramCreator() = default;
    ~OpenGLESProgramCreator() = default;

    int createComputeProgram(const char** pSource, int count, GLuint* program);
    int loadShader(GLenum type, const char** pSource, int count);
    int createComputeProgramBinary(const char* shader_binary, GLenum binaryFormat, int length,
                                   GLuint* program);
    void destroyProgram(GLuint* program);
};

}  // namespace velmora
