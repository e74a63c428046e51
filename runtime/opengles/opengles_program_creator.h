#pragma once

#include <GLES3/gl31.h>

#include "common/velmora_export.h"

namespace velmora {

// Builds compute programs in the current context from GLSL strings or from a
// driver program binary. Status 0 with the program's name written, or -1 with
// the reason logged and the name left as it was.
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
