// Checks that scripts/min_driver really gives a minimum context: run under it
// by the minimum-driver stage before the accuracy tests, so that a layer or a
// Mesa that stopped reducing anything cannot let them pass on llvmpipe's
// generosity. Prints each check; exits 1 when one fails.

#include <EGL/egl.h>
#include <GLES3/gl31.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

int failures = 0;

// Counts a failure and goes on, so one run shows the result of every check it reaches.
void check(bool ok, const std::string& what) {
    std::printf("[%s] %s\n", ok ? "ok" : "FAILED", what.c_str());
    failures += ok ? 0 : 1;
}

// Leaves the context current on the calling thread without a surface. Nothing is torn down, so it
// lasts until the process ends.
bool makeContext() {
    EGLDisplay display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    if (eglInitialize(display, nullptr, nullptr) != EGL_TRUE) return false;
    const EGLint configAttributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT, EGL_SURFACE_TYPE,
                                       EGL_PBUFFER_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    // eglChooseConfig can succeed with no match, so the count is tested too.
    if (eglChooseConfig(display, configAttributes, &config, 1, &count) != EGL_TRUE || count == 0)
        return false;
    eglBindAPI(EGL_OPENGL_ES_API);
    const EGLint contextAttributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 1,
                                        EGL_NONE};
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttributes);
    return context != EGL_NO_CONTEXT &&
           eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context) == EGL_TRUE;
}

// Looks in both places an extension can show up: the indexed list, compared by whole name, and the
// joined string, searched for the name anywhere in it. One hit is enough.
bool listed(const char* name) {
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; ++i)
        if (std::strcmp(reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, i)), name) == 0)
            return true;
    const char* all = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    return all != nullptr && std::strstr(all, name) != nullptr;
}

GLuint texture(GLint internalFormat, GLenum format, GLenum type, GLint filter) {
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, 4, 4, 0, format, type, nullptr);
    // Neither filter passed in here uses mipmaps, so the single 4 by 4 level is enough. The
    // texture stays bound on return.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    return name;
}

// Judges by framebuffer completeness alone; nothing is drawn. The names are deleted either way,
// and framebuffer 0 is left bound.
bool renders(GLint internalFormat, GLenum format, GLenum type) {
    const GLuint target = texture(internalFormat, format, type, GL_NEAREST);
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteTextures(1, &target);
    return complete;
}

GLuint computeProgram(const std::string& source) {
    const GLuint shader = glCreateShader(GL_COMPUTE_SHADER);
    const char* text = source.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    const GLuint program = glCreateProgram();
    glAttachShader(program, shader);
    glLinkProgram(program);
    // An attached shader is only marked for deletion and goes when the program does.
    glDeleteShader(shader);
    return program;
}

bool links(const std::string& source) {
    const GLuint program = computeProgram(source);
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    glDeleteProgram(program);
    return linked == GL_TRUE;
}

// texelFetch does not filter, yet the filter setting still decides whether the texture is
// complete, so the same shader serves both the linear and the nearest case.
const char* const kSampling = R"(#version 310 es
layout (local_size_x = 1) in;
uniform highp sampler2D source;
layout (rgba8, binding = 0) writeonly uniform highp image2D target;
void main() { imageStore(target, ivec2(0), texelFetch(source, ivec2(0), 0)); }
)";

// Dispatches kSampling over an RGBA32F texture with `filter`, in a child
// process: true when the child was aborted.
bool samplingAborts(GLint filter) {
    // fork copies the stdio buffer; emptying it first keeps a pending line from being printed by
    // both processes.
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        // A child without a context exits normally and counts as not aborted, so the linear check
        // fails.
        if (!makeContext()) _exit(3);
        const GLuint source = texture(GL_RGBA32F, GL_RGBA, GL_FLOAT, filter);
        GLuint target = 0;
        glGenTextures(1, &target);
        glBindTexture(GL_TEXTURE_2D, target);
        // OpenGL ES accepts only immutable storage for an image binding, hence glTexStorage2D and
        // not the helper above.
        glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, 1, 1);
        const GLuint program = computeProgram(kSampling);
        glUseProgram(program);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, source);
        glUniform1i(glGetUniformLocation(program, "source"), 0);
        glBindImageTexture(0, target, 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_RGBA8);
        glDispatchCompute(1, 1, 1);
        glFinish();
        // Leaves without running the exit handlers and stdio flush inherited from the parent.
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // Only SIGABRT counts, the signal of abort(). A child killed by another signal gives false.
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT;
}

}  // namespace

int main() {
    // Before this process has a context of its own, so that the children make theirs.
    check(samplingAborts(GL_LINEAR), "a dispatch sampling RGBA32F with linear filtering aborts");
    // Differs from the check above only in the filter, which ties the abort to filtering and not
    // to dispatching as such.
    check(!samplingAborts(GL_NEAREST), "the same with nearest filtering runs");
    if (!makeContext()) {
        check(false, "an OpenGL ES 3.1 context");
        return 1;
    }
    // Compares the first 13 characters, exactly the length of "OpenGL ES 3.1"; the driver's own
    // text after them is ignored.
    check(std::strncmp(reinterpret_cast<const char*>(glGetString(GL_VERSION)), "OpenGL ES 3.1", 13) == 0,
          std::string("version ") + reinterpret_cast<const char*>(glGetString(GL_VERSION)));
    for (const char* name : {"GL_EXT_color_buffer_float", "GL_EXT_color_buffer_half_float",
                             "GL_OES_texture_float_linear"})
        check(!listed(name), std::string(name) + " is not listed");
    GLint value = 0;
    glGetIntegerv(GL_MAX_UNIFORM_BLOCK_SIZE, &value);
    check(value == 16384, "GL_MAX_UNIFORM_BLOCK_SIZE " + std::to_string(value));
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &value);
    check(value == 2048, "GL_MAX_TEXTURE_SIZE " + std::to_string(value));
    glGetIntegerv(GL_MAX_COMPUTE_WORK_GROUP_INVOCATIONS, &value);
    check(value == 128, "GL_MAX_COMPUTE_WORK_GROUP_INVOCATIONS " + std::to_string(value));
    check(!renders(GL_RGBA32F, GL_RGBA, GL_FLOAT), "RGBA32F is not colour-renderable");
    check(!renders(GL_RGB16F, GL_RGB, GL_HALF_FLOAT), "RGB16F is not colour-renderable");
    // Shows that renders() can return true, so the two refusals above come from the float formats.
    check(renders(GL_RGBA32UI, GL_RGBA_INTEGER, GL_UNSIGNED_INT), "RGBA32UI is colour-renderable");
    // Earlier calls may have left errors, and the check below must see only the one from its own
    // texture.
    while (glGetError() != GL_NO_ERROR) {
    }
    GLuint big = 0;
    glGenTextures(1, &big);
    glBindTexture(GL_TEXTURE_2D, big);
    // One texel more than the limit of 2048, in width alone.
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, 2049, 1);
    check(glGetError() == GL_INVALID_VALUE, "a 2049-texel texture is GL_INVALID_VALUE");
    glDeleteTextures(1, &big);
    const std::string block = "#version 310 es\nlayout (local_size_x = 1) in;\n"
                              "layout (std140) uniform tables { vec4 entry[%]; };\n"
                              "layout (rgba8, binding = 0) writeonly uniform highp image2D target;\n"
                              "void main() { imageStore(target, ivec2(0), entry[%]); }\n";
    // The first replacement sets the array size and the second, now the first % left, the last
    // index. A std140 vec4 takes 16 bytes, so 1024 entries make 16384 bytes and 1025 make 16400.
    const auto withEntries = [&](int entries) {
        std::string text = block;
        text.replace(text.find('%'), 1, std::to_string(entries));
        text.replace(text.find('%'), 1, std::to_string(entries - 1));
        return text;
    };
    check(links(withEntries(1024)), "a 16384-byte uniform block links");
    check(!links(withEntries(1025)), "a 16400-byte uniform block does not link");
    const std::string group = "#version 310 es\nlayout (local_size_x = %) in;\nvoid main() {}\n";
    // Only local_size_x is given and the other two default to 1, so the size is also the number of
    // invocations.
    const auto withGroup = [&](int size) {
        std::string text = group;
        text.replace(text.find('%'), 1, std::to_string(size));
        return text;
    };
    check(links(withGroup(128)), "a work group of 128 invocations links");
    check(!links(withGroup(256)), "a work group of 256 invocations does not link");
    return failures == 0 ? 0 : 1;
}
