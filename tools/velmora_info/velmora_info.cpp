// velmora-info: brings up the library's OpenGL ES runtime and prints what it got.

#include <cstdio>

#include <EGL/egl.h>
#include <GLES3/gl31.h>

#include "algorithm/velmora_gpu_handle.h"
#include "runtime/opengles/opengles_runtime.h"

namespace {

// Told from the current binding: a bound surface means pbuffer, a context
// without a config configless, one with a config but no surface surfaceless.
const char* contextStrategy() {
    EGLDisplay display = eglGetCurrentDisplay();
    EGLContext context = eglGetCurrentContext();
    // The checks run from general to specific: without a context there is nothing to query, and a
    // bound surface settles the answer before the config matters.
    if (context == EGL_NO_CONTEXT) return "none";
    if (eglGetCurrentSurface(EGL_DRAW) != EGL_NO_SURFACE) return "pbuffer (two 1x1 pbuffers)";
    // Starting at -1 keeps an unanswered query from looking like config 0, the value that marks a
    // context made without a config.
    EGLint configId = -1;
    eglQueryContext(display, context, EGL_CONFIG_ID, &configId);
    return configId == 0 ? "configless (no config, no surface)" : "surfaceless (config, no surface)";
}

const char* glText(GLenum name) {
    // glGetString returns null on an error, and passing null to printf's %s is undefined, so a
    // placeholder stands in. The same holds for eglText.
    const GLubyte* text = glGetString(name);
    return text ? reinterpret_cast<const char*>(text) : "(none)";
}

const char* eglText(EGLint name) {
    const char* text = eglQueryString(eglGetCurrentDisplay(), name);
    return text ? text : "(none)";
}

const char* gpuClass(velmora::OpenGLESRuntime& runtime) {
    if (runtime.isAdrenoPlatform()) return "Adreno";
    if (runtime.isArmPlatform()) return "Arm";
    return "other";
}

void printLimits(velmora::OpenGLESRuntime& runtime) {
    // The three variables are reused for count and size, so each pair of query and print has to
    // stay together.
    int x = 0, y = 0, z = 0, invocations = 0;
    runtime.getMaxWorkgroupCount(&x, &y, &z);
    std::printf("max work-group count   %d %d %d\n", x, y, z);
    runtime.getMaxWorkgroupSize(&x, &y, &z);
    std::printf("max work-group size    %d %d %d\n", x, y, z);
    runtime.geMaxWorkGroupInvocations(&invocations);
    std::printf("max invocations        %d\n", invocations);
}

}  // namespace

int main() {
    // Printed before the runtime is brought up, so the version shows even when that fails.
    std::printf("library version        %s\n", getGuideFilterVersion());

    velmora::OpenGLESRuntime runtime(nullptr, EGPU_PRECISION_HIGH, true, false);
    // Must come before the queries below, which depend on a current context. A failed start is
    // released too, and exit status 1 lets scripts tell it from success.
    if (!runtime.isRuntimeAvaliable()) {
        runtime.release();
        std::fprintf(stderr,
                     "velmora-info: no OpenGL ES runtime: no EGL context could be made current "
                     "(the VELMORA records above say which step failed)\n");
        return 1;
    }
    std::printf("EGL display            %s\n", runtime.getDisplayPlatform());
    std::printf("EGL vendor             %s\n", eglText(EGL_VENDOR));
    std::printf("EGL version            %s\n", eglText(EGL_VERSION));
    std::printf("EGL context            %s\n", contextStrategy());
    std::printf("GL vendor              %s\n", glText(GL_VENDOR));
    std::printf("GL renderer            %s\n", glText(GL_RENDERER));
    std::printf("GL version             %s\n", glText(GL_VERSION));
    std::printf("GPU class              %s\n", gpuClass(runtime));
    printLimits(runtime);
    // Release comes last because the EGL and GL strings, the context strategy and the limits are
    // all read while the runtime is still up.
    runtime.release();
    return 0;
}
