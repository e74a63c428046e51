#pragma once

// A host application's own EGL context on the default display, with a texture
// of known contents, bound as the host chose: the library's calls must leave all
// of it as they found it.

#include <EGL/egl.h>
#include <GLES3/gl31.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace velmora_test {

enum class HostBinding {
    kCurrentHere,       // current on the calling thread, no surface
    kPbufferHere,       // current on the calling thread with a pbuffer surface
    kCurrentElsewhere,  // current on a thread of its own
    kIdle,              // created, current nowhere
};
const char* nameOf(HostBinding binding);

// True when `display` is initialised; asking leaves no EGL error behind.
bool displayInitialised(EGLDisplay display);

// Runs tasks one at a time on a thread of its own.
class TaskThread {
public:
    TaskThread();
    ~TaskThread();
    void run(const std::function<void()>& task);  // waits until it ran

private:
    void loop();
    std::mutex mutex_;
    std::condition_variable changed_;
    std::function<void()> task_;
    bool stop_ = false;
    std::thread thread_;
};

class HostContext {
public:
    explicit HostContext(HostBinding binding);
    ~HostContext();
    HostContext(const HostContext&) = delete;
    HostContext& operator=(const HostContext&) = delete;

    // Empty when the host came up; otherwise what failed.
    const std::string& setUpFault() const { return fault_; }

    // After the library ran: the host's binding is current again on its thread
    // (nothing is, for an idle host), its display initialised, its texture as
    // filled, and it can draw and read back. Empty when so, else the first fault.
    std::string check();

    // Makes the host's binding current again on its thread (after a test broke it).
    void rebind();

    EGLDisplay display() const { return display_; }
    EGLContext context() const { return context_; }
    EGLSurface surface() const { return surface_; }
    bool boundHere() const;

private:
    void onOwnThread(const std::function<void()>& task);
    std::string checkBinding() const;
    std::string checkTexture() const;
    std::string checkDrawing() const;

    HostBinding binding_;
    std::string fault_;
    EGLDisplay display_ = EGL_NO_DISPLAY;
    EGLContext context_ = EGL_NO_CONTEXT;
    EGLSurface surface_ = EGL_NO_SURFACE;
    GLuint texture_ = 0;
    std::unique_ptr<TaskThread> thread_;  // kCurrentElsewhere only
};

}  // namespace velmora_test
