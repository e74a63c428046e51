/*
 * Sets up an EGL context with a texture of known bytes and later verifies that its binding,
 * display, texture and drawing are intact. The constructor creates, binds and fills; check() then
 * tests in a fixed order and stops at the first fault. Making the context current goes through
 * onOwnThread, because EGL's binding belongs to one thread: a TaskThread for kCurrentElsewhere,
 * the caller's own thread otherwise. An idle host is bound just for the length of such a task and
 * released at its end.
 */
#include "host_context.h"

#include <cstdint>
#include <vector>

namespace velmora_test {

bool displayInitialised(EGLDisplay display) {
    // The version string is null for a display that is not initialised, so the query answers
    // without initialising anything.
    const bool yes = eglQueryString(display, EGL_VERSION) != nullptr;
    eglGetError();  // EGL_NOT_INITIALIZED: the answer, not a failure
    return yes;
}
namespace {

constexpr int kTextureSize = 4;
constexpr int kDrawSize = 8;

std::vector<uint8_t> texturePattern() {
    std::vector<uint8_t> bytes(kTextureSize * kTextureSize * 4);
    // Wraps at 256: byte 36 is 255 and byte 37 is 6. Since 7 is odd, all 64 bytes differ, so a
    // moved or swapped pixel changes the comparison.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    return bytes;
}

// RGBA of a texture's level 0 through a framebuffer of the current context.
std::vector<uint8_t> readTexture(GLuint texture, int size) {
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    // Stays all zero when the framebuffer is incomplete. The pattern starts with 3, so
    // checkTexture then reports a change instead of passing.
    std::vector<uint8_t> bytes(size * size * 4, 0);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE)
        glReadPixels(0, 0, size, size, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    return bytes;
}

GLuint makeTexture(int size, const void* pixels) {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, size, size, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    // The default minification filter needs mipmaps; with level 0 alone the texture would be
    // incomplete for sampling.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);
    return texture;
}

// Vertices 0, 1 and 2 land at (-1, -1), (3, -1) and (-1, 3), a triangle that covers the whole clip
// square. Positions come from gl_VertexID, so no vertex buffer is needed.
const char* const kVertexShader =
    "#version 300 es\n"
    "void main() {\n"
    "  vec2 p = vec2(float((gl_VertexID & 1) * 4 - 1), float((gl_VertexID & 2) * 2 - 1));\n"
    "  gl_Position = vec4(p, 0.0, 1.0);\n"
    "}\n";
const char* const kFragmentShader =
    "#version 300 es\n"
    "precision mediump float;\n"
    "out vec4 colour;\n"
    "void main() { colour = vec4(0.0, 1.0, 0.0, 1.0); }\n";

// A failed compile is not reported here: it makes the link fail, and drawsGreen reads that status.
GLuint compile(GLenum type, const char* source) {
    GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    return shader;
}

// Draws one green triangle over a fresh texture; true when every pixel is green.
bool drawsGreen() {
    GLuint program = glCreateProgram();
    GLuint vertex = compile(GL_VERTEX_SHADER, kVertexShader);
    GLuint fragment = compile(GL_FRAGMENT_SHADER, kFragmentShader);
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    glLinkProgram(program);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    GLuint target = makeTexture(kDrawSize, nullptr);
    GLuint framebuffer = 0, vertexArray = 0;
    glGenFramebuffers(1, &framebuffer);
    glGenVertexArrays(1, &vertexArray);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    glViewport(0, 0, kDrawSize, kDrawSize);
    glUseProgram(program);
    glBindVertexArray(vertexArray);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    std::vector<uint8_t> pixels(kDrawSize * kDrawSize * 4, 0);
    // Has to come before framebuffer 0 is bound, as it reads from the bound framebuffer.
    glReadPixels(0, 0, kDrawSize, kDrawSize, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glBindVertexArray(0);
    glUseProgram(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteVertexArrays(1, &vertexArray);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteTextures(1, &target);
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    glDeleteProgram(program);
    // The error flag may also hold an error raised before this function, so one left pending in
    // the host's context gives false too.
    bool green = linked == GL_TRUE && glGetError() == GL_NO_ERROR;
    for (size_t i = 0; green && i < pixels.size(); i += 4)
        green = pixels[i] == 0 && pixels[i + 1] == 255 && pixels[i + 2] == 0 && pixels[i + 3] == 255;
    return green;
}

}  // namespace

const char* nameOf(HostBinding binding) {
    switch (binding) {
        case HostBinding::kCurrentHere: return "CurrentHere";
        case HostBinding::kPbufferHere: return "PbufferHere";
        case HostBinding::kCurrentElsewhere: return "CurrentElsewhere";
        case HostBinding::kIdle: return "Idle";
    }
    return "?";
}

// The thread starts running loop() at once. It is the last member declared, so the mutex,
// condition variable and flags it uses are already built.
TaskThread::TaskThread() : thread_(&TaskThread::loop, this) {}

TaskThread::~TaskThread() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the lock, so the change cannot fall between the loop's test of its condition
        // and its sleep, which would leave join() waiting for good.
        stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void TaskThread::run(const std::function<void()>& task) {
    std::unique_lock<std::mutex> lock(mutex_);
    // A non-empty task_ also means "busy": loop() empties it once the task has run, and that ends
    // the wait below. Calling run() from inside a task would deadlock, since the thread would wait
    // for itself.
    task_ = task;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !task_; });
}

// The task runs unlocked: it takes EGL's and the driver's locks.
void TaskThread::loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stop_ || task_; });
        // A task still pending when stop_ is set runs first; the loop ends on the next pass.
        if (!task_) return;  // stopped
        // Works on a copy, because task_ must stay non-empty until the work is done or run() would
        // return early.
        const std::function<void()> task = task_;
        lock.unlock();
        task();
        lock.lock();
        task_ = nullptr;
        changed_.notify_all();
    }
}

HostContext::HostContext(HostBinding binding) : binding_(binding) {
    // Comes before the first onOwnThread call, which would otherwise run the task on the caller's
    // thread.
    if (binding == HostBinding::kCurrentElsewhere) thread_ = std::make_unique<TaskThread>();
    display_ = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    if (display_ == EGL_NO_DISPLAY || eglInitialize(display_, nullptr, nullptr) != EGL_TRUE) {
        fault_ = "host cannot initialise the default display";
        return;
    }
    const EGLint configAttributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE,
                                       EGL_OPENGL_ES3_BIT, EGL_RED_SIZE, 8, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    eglBindAPI(EGL_OPENGL_ES_API);
    if (eglChooseConfig(display_, configAttributes, &config, 1, &count) != EGL_TRUE || count != 1) {
        fault_ = "host finds no config";
        return;
    }
    const EGLint contextAttributes[] = {EGL_CONTEXT_CLIENT_VERSION, 3, EGL_NONE};
    context_ = eglCreateContext(display_, config, EGL_NO_CONTEXT, contextAttributes);
    // The other bindings keep EGL_NO_SURFACE, so their context is made current without a surface.
    if (binding == HostBinding::kPbufferHere) {
        const EGLint surfaceAttributes[] = {EGL_WIDTH, kDrawSize, EGL_HEIGHT, kDrawSize, EGL_NONE};
        surface_ = eglCreatePbufferSurface(display_, config, surfaceAttributes);
    }
    onOwnThread([this] {
        if (eglMakeCurrent(display_, surface_, surface_, context_) != EGL_TRUE) {
            fault_ = "host cannot make its context current";
            return;
        }
        const std::vector<uint8_t> pattern = texturePattern();
        texture_ = makeTexture(kTextureSize, pattern.data());
        // Returns once the upload is complete, so the texture is filled before the constructor
        // ends.
        glFinish();
        if (binding_ == HostBinding::kIdle)
            eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    });
}

HostContext::~HostContext() {
    if (display_ == EGL_NO_DISPLAY) return;
    onOwnThread([this] {
        // The texture can be deleted only with its context current, and the binding may have
        // changed since the constructor or be empty for an idle host.
        if (eglMakeCurrent(display_, surface_, surface_, context_) == EGL_TRUE && texture_ != 0)
            glDeleteTextures(1, &texture_);
        // EGL puts off destroying a context or surface that is still current on a thread, so it is
        // released on its own thread first.
        eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    });
    if (surface_ != EGL_NO_SURFACE) eglDestroySurface(display_, surface_);
    if (context_ != EGL_NO_CONTEXT) eglDestroyContext(display_, context_);
    eglTerminate(display_);
}

void HostContext::onOwnThread(const std::function<void()>& task) {
    if (thread_) thread_->run(task);
    else task();
}

// EGL's current state is per thread, so the answer holds for the calling thread. A host without a
// surface expects EGL_NO_SURFACE for both draw and read.
bool HostContext::boundHere() const {
    return eglGetCurrentContext() == context_ && eglGetCurrentDisplay() == display_ &&
           eglGetCurrentSurface(EGL_DRAW) == surface_ && eglGetCurrentSurface(EGL_READ) == surface_;
}

std::string HostContext::checkBinding() const {
    if (binding_ == HostBinding::kIdle)
        return eglGetCurrentContext() == EGL_NO_CONTEXT ? "" : "a context is current";
    return boundHere() ? "" : "the host's binding is not current";
}

std::string HostContext::checkTexture() const {
    // Tested first, so that a deleted texture is reported as gone and not as changed.
    if (glIsTexture(texture_) != GL_TRUE) return "the host's texture is gone";
    return readTexture(texture_, kTextureSize) == texturePattern() ? ""
                                                                  : "the host's texture changed";
}

std::string HostContext::checkDrawing() const {
    return drawsGreen() ? "" : "the host cannot draw and read back";
}

std::string HostContext::check() {
    std::string fault;
    // Capturing the local by reference works because onOwnThread returns only after the task has
    // run.
    onOwnThread([&] {
        // The binding is judged before anything below makes the context current, which would hide
        // a lost binding.
        fault = checkBinding();
        if (!fault.empty()) return;
        if (eglQueryString(display_, EGL_VERSION) == nullptr) {
            fault = "the host's display is not initialised";
            return;
        }
        // Texture and drawing checks need a current context, so the idle host is bound here and
        // released after them, whatever they found.
        if (binding_ == HostBinding::kIdle &&
            eglMakeCurrent(display_, surface_, surface_, context_) != EGL_TRUE) {
            fault = "the idle host cannot make its context current";
            return;
        }
        fault = checkTexture();
        if (fault.empty()) fault = checkDrawing();
        if (binding_ == HostBinding::kIdle)
            eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    });
    return fault;
}

void HostContext::rebind() {
    onOwnThread([this] {
        if (binding_ == HostBinding::kIdle)
            eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        else
            eglMakeCurrent(display_, surface_, surface_, context_);
    });
}

}  // namespace velmora_test
