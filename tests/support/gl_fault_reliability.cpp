// A further wrapper of the fault layer (gl_fault.h) for the reliability tests.
//   glLinkProgram   when tripped, detaches the program's shaders first, so the
//                   driver itself fails the link and writes its info log.

#include <GLES3/gl31.h>

#include "gl_fault.h"

using namespace velmora_test::fault;

namespace {
constexpr GLsizei kMaxAttachedShaders = 8;
}

extern "C" void glLinkProgram(GLuint program) {
    VELMORA_REAL(glLinkProgram);
    VELMORA_REAL(glGetAttachedShaders);
    VELMORA_REAL(glDetachShader);
    if (trip("glLinkProgram")) {
        GLuint shaders[kMaxAttachedShaders] = {};
        GLsizei count = 0;
        real_glGetAttachedShaders(program, kMaxAttachedShaders, &count, shaders);
        for (GLsizei i = 0; i < count; ++i) real_glDetachShader(program, shaders[i]);
    }
    real_glLinkProgram(program);
}
