#pragma once

#include <GLES3/gl31.h>

#include "common/velmora_export.h"

namespace velmora {

// Compute limits of the current context.
struct GpuInfo {
    GLint maxWorkgroupCount[3];
    GLint maxWorkgroupSize[3];
    GLint maxComputeWorkGroupInvocations;
};

// A headless OpenGL ES 3 context, current on the constructing thread. The
// constructor opens the default display, or where that does not initialise (a
// machine without a window system) a headless platform display
// (headless_display.h); then it tries a configless, a surfaceless and a
// pbuffer context in that order and keeps the first one that can be made
// current.
//
// Status codes (GUIDE_FILTER_GPU_EGL_* in algorithm/velmora_status.h): 0
// success, -4 no display, -5 initialisation, -6 context, -7 pbuffer surface,
// -8 surfaceless extension missing, -9 config, -10 make-current. Handles
// travel as void* (EGLDisplay, EGLConfig, ...).
//
// The display is shared with the host (see display_owner.h): it is initialised
// only when nobody has, and terminated only by the library's last user of a
// display the library initialised. destroyEgl releases only this environment's
// own context from the calling thread.
class VELMORA_API OpenGLESEnvironment {
public:
    OpenGLESEnvironment();
    // The same on the host's display (initialised by the host, which it stays
    // the owner of), with a context that shares objects with `shareContext`;
    // EGL_NO_DISPLAY and EGL_NO_CONTEXT: the library's own display, no
    // sharing. A host's display is never swapped for another.
    OpenGLESEnvironment(void* hostDisplay, void* shareContext);
    ~OpenGLESEnvironment();
    OpenGLESEnvironment(const OpenGLESEnvironment&) = delete;
    OpenGLESEnvironment& operator=(const OpenGLESEnvironment&) = delete;

    int configEgl();
    void destroyEgl();

    int initConfiglessContext();
    int initSurfacelessContext();
    int initPBufferContext();

    int createConfiglessContext(void* display, void* shareContext, void** outContext);
    int createSurfacelessContext(void* display, void* shareContext, void** outContext);
    int createPBufferContext(void* display, void* shareContext, void** outContext);
    int createContext(void* display, void* shareContext, void* config, void** outContext);
    int getConfig(void* display, const int* attribList, void** outConfig);
    int createPbufferRGBSurface(void* config, void* display, unsigned int height,
                                unsigned int width, void** outSurface);
    int makeCurrent(void* readSurface, void* drawSurface);
    int makeCurrentSurfaceless();

    // Explains the pending EGL error in one record: 0 when none was pending, else -1.
    int getEglError();
    // The same, handing out the code it took (EGL_SUCCESS when none was
    // pending) for a record that prints it.
    int getEglError(int* code);

    void queryGpuInfo(GpuInfo& info);
    void printGpuInfo();
    bool hasExtension(void* display, const char* name);

    void* getEGLDisplay();
    void* getEGLContext();
    GpuInfo& getGpuInfo();
    bool isOpenglesEnvironmentAvaliable() const;
    // What the constructor's context set-up returned: 0, or the EGL layer's
    // status (-4 ... -10).
    int getSetUpStatus() const;
    // Which display the context was made on: "default" (EGL's default
    // display), "host" (the host's), or, when the default display did not
    // initialise, the headless platform display taken instead: "device" (an
    // EGL device of a GPU), "software device" (Mesa's software device) or
    // "surfaceless" (Mesa's surfaceless platform). "none" when no display
    // could be initialised.
    const char* getDisplayPlatform() const;

private:
    void* eglDisplay;
    void* eglConfig;
    void* eglContext;
    bool available;
    GpuInfo gpuInfo;
    // The pbuffer strategy's surfaces, destroyed with the context.
    void* pbufferReadSurface;
    void* pbufferDrawSurface;
    int setUpStatus;  // of configEgl in the constructor
    // The host's display and context to share with; EGL_NO_DISPLAY and
    // EGL_NO_CONTEXT for a context of the library's own on the default display.
    void* hostDisplay;
    void* hostShareContext;
    const char* displayPlatform;

    bool acquire(void* display, const char* platform);
    int openHostDisplay();
    int openOwnDisplay();
    int makeCurrentOrDiscard();
    void destroyPbufferSurfaces();
};

}  // namespace velmora
