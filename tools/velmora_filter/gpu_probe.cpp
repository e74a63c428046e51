#include "tools/velmora_filter/gpu_probe.h"

#include <EGL/egl.h>

#include <cerrno>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velmora_tools {

bool defaultDisplayInitialises() {
    const EGLDisplay display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    if (display == EGL_NO_DISPLAY || eglInitialize(display, nullptr, nullptr) != EGL_TRUE) return false;
    eglTerminate(display);
    return true;
}

bool defaultDisplayInitialisesInChild() {
    const pid_t child = fork();
    if (child == 0) {
        // A failing X11 or Wayland platform may print; stderr is the parent's.
        const int devNull = open("/dev/null", O_WRONLY);
        if (devNull >= 0) dup2(devNull, STDERR_FILENO);
        _exit(defaultDisplayInitialises() ? 0 : 1);
    }
    if (child < 0) return true;  // cannot tell; let the library try
    int status = 0;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return true;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace velmora_tools
