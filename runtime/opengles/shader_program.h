#pragma once

// Compiling shaders and linking programs in the current context, for the
// filter's program builders and for the runtime's program creator. Nothing
// here writes a record: each caller reports in its own words, with the
// driver's log that these hand back. Internal to the library.

#include <initializer_list>

#include <GLES3/gl31.h>

namespace velmora {
namespace programs {

// A driver info log in a malloc buffer, freed with this object; empty when
// the driver had nothing to say (length 0 or 1) or the buffer was not had.
class InfoLog {
public:
    InfoLog() = default;
    explicit InfoLog(char* text) : text_(text) {}
    ~InfoLog();
    InfoLog(InfoLog&& other) noexcept;
    InfoLog& operator=(InfoLog&& other) noexcept;
    InfoLog(const InfoLog&) = delete;
    InfoLog& operator=(const InfoLog&) = delete;

    explicit operator bool() const { return text_ != nullptr; }
    const char* text() const { return text_; }

private:
    char* text_ = nullptr;
};

InfoLog shaderInfoLog(GLuint shader);
InfoLog programInfoLog(GLuint program);

// A compiled shader (the caller's), or 0: `created` tells a missing shader
// object from a failed compile, whose shader is already deleted.
struct ShaderBuild {
    GLuint shader = 0;
    bool created = false;
    InfoLog log;  // the compile log after a failed compile
};
ShaderBuild compileShader(GLenum type, GLsizei count, const char* const* sources);

// A linked program (the caller's), or 0: `created` tells a missing program
// object from a failed link, whose program is already deleted.
struct ProgramBuild {
    GLuint program = 0;
    bool created = false;
    InfoLog log;  // the link log after a failed link
};
// Links the shaders, attached in the order given, into a new program. The
// shaders are flagged for deletion in every case: they go with the program.
ProgramBuild linkProgram(std::initializer_list<GLuint> shaders);
// Adopts a program whose link (or binary load) already ran.
ProgramBuild checkLinked(GLuint program);

}  // namespace programs
}  // namespace velmora
