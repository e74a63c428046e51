#include "runtime/opengles/opengles_environment.h"

#include <initializer_list>
#include <vector>

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include "algorithm/velmora_status.h"
#include "common/velmora_log_internal.h"
#include "runtime/opengles/address_space.h"
#include "runtime/opengles/display_owner.h"
#include "runtime/opengles/extension_list.h"
#include "runtime/opengles/fork_check.h"
#include "runtime/opengles/headless_display.h"

namespace velmora {
namespace {

// Client version 3 only: EGL may hand out any later backward-compatible 3.x context.
const EGLint CONTEXT_ATTRIBS[] = {
    EGL_CONTEXT_CLIENT_VERSION, 3,
    EGL_NONE,
};

// No surface will be made from this config, so its surface types do not matter:
// EGL's default (window) would leave no config at all on a headless display such
// as Mesa's surfaceless platform, whose configs are pbuffer-only.
const EGLint SURFACELESS_CONFIG_ATTRIBS[] = {
    EGL_SURFACE_TYPE, EGL_DONT_CARE,
    EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT_KHR,
    EGL_NONE,
};

// Surfaces are created from this config, so unlike the list above it has to ask for pbuffer
// support. The colour sizes are minimums: EGL may return a config with more bits.
const EGLint PBUFFER_CONFIG_ATTRIBS[] = {
    EGL_SURFACE_TYPE, EGL_PBUFFER_BIT,
    EGL_BLUE_SIZE, 8,
    EGL_GREEN_SIZE, 8,
    EGL_RED_SIZE, 8,
    EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT_KHR,
    EGL_NONE,
};

// Explanations of the pending EGL error, one per code.
struct EglErrorText {
    EGLint code;
    const char* text;
};

// EGL_SUCCESS has no entry because getEglError returns before looking up a text for it.
const EglErrorText EGL_ERROR_TEXTS[] = {
    {EGL_NOT_INITIALIZED,
     "EGL is not initialized, or could not be initialized, for the specified EGL display "
     "connection"},
    {EGL_BAD_ACCESS,
     "EGL cannot access a requested resource (for example a context is bound in another thread)"},
    {EGL_BAD_ALLOC, "EGL failed to allocate resources for the requested operation"},
    {EGL_BAD_ATTRIBUTE,
     "An unrecognized attribute or attribute value was passed in the attribute list"},
    {EGL_BAD_CONFIG,
     "An EGLConfig argument does not name a valid EGL frame buffer configuration"},
    {EGL_BAD_CONTEXT, "An EGLContext argument does not name a valid EGL rendering context"},
    {EGL_BAD_CURRENT_SURFACE,
     "The current surface of the calling thread is a window, pixel buffer or pixmap that is no "
     "longer valid"},
    {EGL_BAD_DISPLAY, "An EGLDisplay argument does not name a valid EGL display connection"},
    {EGL_BAD_MATCH,
     "Arguments are inconsistent (for example, a valid context requires buffers not supplied by "
     "a valid surface)"},
    {EGL_BAD_NATIVE_PIXMAP, "A NativePixmapType argument does not refer to a valid native pixmap"},
    {EGL_BAD_NATIVE_WINDOW, "A NativeWindowType argument does not refer to a valid native window"},
    {EGL_BAD_PARAMETER, "One or more argument values are invalid"},
    {EGL_BAD_SURFACE,
     "An EGLSurface argument does not name a valid surface (window, pixel buffer or pixmap) "
     "configured for GL rendering"},
    {EGL_CONTEXT_LOST,
     "A power management event has occurred. The application must destroy all contexts and "
     "reinitialise OpenGL ES state and objects to continue rendering"},
};

const char* const UNKNOWN_EGL_ERROR_TEXT = "error type is unknown";

// A code outside the table gets the fallback text, so the result is never null and can go straight
// to a %s record.
const char* eglErrorText(EGLint code) {
    for (const EglErrorText& entry : EGL_ERROR_TEXTS)
        if (entry.code == code) return entry.text;
    return UNKNOWN_EGL_ERROR_TEXT;
}

}  // namespace

// With no host display, configEgl opens one itself, and the context shares objects with no other.
OpenGLESEnvironment::OpenGLESEnvironment()
    : OpenGLESEnvironment(EGL_NO_DISPLAY, EGL_NO_CONTEXT) {}

// The handles start empty before configEgl runs, so destroyEgl can tell at any point of a partial
// set-up what there is to free. The two host handles are only borrowed: the display is acquired
// and released through its user count, and the share context is never destroyed here.
OpenGLESEnvironment::OpenGLESEnvironment(void* display, void* share)
    : eglDisplay(EGL_NO_DISPLAY),
      eglConfig(nullptr),
      eglContext(EGL_NO_CONTEXT),
      available(false),
      gpuInfo{},
      pbufferReadSurface(EGL_NO_SURFACE),
      pbufferDrawSurface(EGL_NO_SURFACE),
      setUpStatus(GUIDE_FILTER_GPU_PIPELINE_FAILED),
      hostDisplay(display),
      hostShareContext(share),
      displayPlatform("none") {
    setUpStatus = configEgl();
    if (setUpStatus != 0) {
        // When the last strategy failed, configEgl has cleaned up already; eglDisplay is then
        // EGL_NO_DISPLAY and this second call makes no EGL calls.
        destroyEgl();
        VELMORA_LOGE("OpenGLESEnvironment constructor config egl fail");
        return;
    }
    // The GL queries need a current context, which a successful configEgl leaves bound on this
    // thread.
    queryGpuInfo(gpuInfo);
    available = true;
}

// This also runs for an object whose set-up failed, since the constructor returns normally then;
// destroyEgl finds no display and does nothing further.
OpenGLESEnvironment::~OpenGLESEnvironment() { destroyEgl(); }

int OpenGLESEnvironment::configEgl() {
    displayPlatform = "none";  // until a display is acquired
    if (isForkOfGpuState()) {  // before any EGL call: the driver's threads are the parent's
        reportForkOfGpuState("OpenGL ES context set-up");
        return GUIDE_FILTER_GPU_EGL_INITIALIZE;
    }
    const int room = checkAddressSpaceFor("OpenGL ES context set-up");
    if (room != 0) return room;
    const int opened = hostDisplay != EGL_NO_DISPLAY ? openHostDisplay() : openOwnDisplay();
    if (opened == GUIDE_FILTER_GPU_EGL_NO_DISPLAY) {
        VELMORA_LOGE("eglGetDisplay fail error: %d", eglGetError());
        return opened;
    }
    if (opened != 0) {
        VELMORA_LOGE("eglInitialize fail error: %d", eglGetError());
        return opened;
    }
    if (initConfiglessContext() == 0) return 0;
    if (initSurfacelessContext() == 0) return 0;
    const int result = initPBufferContext();
    if (result == 0) return 0;
    destroyEgl();
    VELMORA_LOGE("config egl fail error: %d", eglGetError());
    return result;
}

// A display may be shared with the host: it is initialised only when nobody
// has, and eglDisplay is set only while this environment counts as its user.
bool OpenGLESEnvironment::acquire(void* display, const char* platform) {
    // The members change only after the display has been counted, so a failed attempt can never
    // lead destroyEgl to release a use that was not acquired.
    if (!acquireDisplay(display)) return false;
    eglDisplay = display;
    displayPlatform = platform;
    return true;
}

int OpenGLESEnvironment::openHostDisplay() {
    return acquire(hostDisplay, "host") ? 0 : GUIDE_FILTER_GPU_EGL_INITIALIZE;
}

// The default display, else the first headless platform display that
// initialises: without a window system, Mesa's default display does not.
int OpenGLESEnvironment::openOwnDisplay() {
    const EGLDisplay defaultDisplay = getDefaultDisplay();
    // A default display that exists but does not initialise falls through to the headless ones,
    // just like a missing one.
    if (defaultDisplay != EGL_NO_DISPLAY && acquire(defaultDisplay, "default")) return 0;
    const std::vector<HeadlessDisplay> candidates = headlessDisplays();
    for (const HeadlessDisplay& candidate : candidates) {
        // A candidate that fails leaves the members as they were, and the loop moves on to the
        // next in the list's order.
        if (!acquire(candidate.display, candidate.platform)) continue;
        VELMORA_LOGD("the default EGL display does not initialise: EGL display %s",
                     candidate.platform);
        return 0;
    }
    // The no-display status is kept for the case where there was nothing to try. A default display
    // that failed to initialise gives the initialise status, even with an empty candidate list.
    const bool noDisplay = defaultDisplay == EGL_NO_DISPLAY && candidates.empty();
    return noDisplay ? GUIDE_FILTER_GPU_EGL_NO_DISPLAY : GUIDE_FILTER_GPU_EGL_INITIALIZE;
}

void OpenGLESEnvironment::destroyEgl() {
    // In a forked child the context is the parent's, and destroying it would
    // wait on the driver's threads, which stayed there: it is forgotten.
    if (eglDisplay != EGL_NO_DISPLAY && !isForkOfGpuState()) {
        // Only this environment's own context is released: whatever else is
        // current on this thread belongs to the host.
        if (eglContext != EGL_NO_CONTEXT && eglGetCurrentContext() == eglContext &&
            eglMakeCurrent(eglDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT) != EGL_TRUE)
            VELMORA_LOGE("eglMakeCurrent fail error: %d", eglGetError());
        if (eglContext != EGL_NO_CONTEXT && eglDestroyContext(eglDisplay, eglContext) != EGL_TRUE)
            VELMORA_LOGE("eglDestroyContext fail error: %d", eglGetError());
        destroyPbufferSurfaces();
        // Terminated only by the library's last user of a display it initialised.
        if (releaseDisplay(eglDisplay) == DisplayRelease::kTerminateFailed)
            VELMORA_LOGE("eglTerminate fail error: %d", eglGetError());
    }
    eglDisplay = EGL_NO_DISPLAY;
    eglContext = EGL_NO_CONTEXT;
}

// The status tells configEgl to move on to the next strategy; it is compared with 0 and not passed
// further up.
int OpenGLESEnvironment::initConfiglessContext() {
    if (createConfiglessContext(eglDisplay, hostShareContext, &eglContext) != 0) {
        VELMORA_LOGW("fail, need to init surfaceless context");
        return GUIDE_FILTER_GPU_EGL_CONTEXT;
    }
    return makeCurrentOrDiscard();
}

// This differs from the configless attempt in picking a real config, for displays that cannot
// create a context without one.
int OpenGLESEnvironment::initSurfacelessContext() {
    if (createSurfacelessContext(eglDisplay, hostShareContext, &eglContext) != 0) {
        VELMORA_LOGW("fail, need to init pbuffer context");
        return GUIDE_FILTER_GPU_EGL_CONTEXT;
    }
    return makeCurrentOrDiscard();
}

// The next strategy overwrites eglContext, and the display may outlive this
// environment (the host's), so a context that cannot be made current is destroyed.
int OpenGLESEnvironment::makeCurrentOrDiscard() {
    const int status = makeCurrentSurfaceless();
    if (status != 0) {
        // The status was taken before this call, so the clean-up does not change what the caller
        // gets.
        eglDestroyContext(eglDisplay, eglContext);
        eglContext = EGL_NO_CONTEXT;
    }
    return status;
}

void OpenGLESEnvironment::destroyPbufferSurfaces() {
    // The loop goes over the addresses of the members so that it can also reset them, which keeps
    // a second call from destroying a surface twice. It needs eglDisplay, so destroyEgl calls it
    // before clearing that handle.
    for (void** surface : {&pbufferReadSurface, &pbufferDrawSurface}) {
        if (*surface != EGL_NO_SURFACE) eglDestroySurface(eglDisplay, *surface);
        *surface = EGL_NO_SURFACE;
    }
}

// The "error: %d" records of a failed step print a further eglGetError(), after
// the step's own call took the code: mostly EGL_SUCCESS, kept as the records are.
int OpenGLESEnvironment::initPBufferContext() {
    // Besides the context this fills eglConfig, which the two surfaces below use. It has to come
    // first, and sharing one config keeps context and surfaces compatible for eglMakeCurrent.
    if (createPBufferContext(eglDisplay, hostShareContext, &eglContext) != 0) {
        VELMORA_LOGE("create pbuffer context fail error: %d", eglGetError());
        return GUIDE_FILTER_GPU_EGL_CONTEXT;
    }
    // Kept for destroyEgl: the display may outlive this environment (the host's).
    if (createPbufferRGBSurface(eglConfig, eglDisplay, 1, 1, &pbufferReadSurface) != 0) {
        VELMORA_LOGE("create pbuffer rgb read surface fail error: %d", eglGetError());
        return GUIDE_FILTER_GPU_EGL_PBUFFER_SURFACE;
    }
    // If this fails, the read surface and the context stay in their members, and configEgl's
    // destroyEgl call frees them.
    if (createPbufferRGBSurface(eglConfig, eglDisplay, 1, 1, &pbufferDrawSurface) != 0) {
        VELMORA_LOGE("create pbuffer rgb write surface fail error: %d", eglGetError());
        return GUIDE_FILTER_GPU_EGL_PBUFFER_SURFACE;
    }
    // No discard is needed on failure here: this is the last strategy, and configEgl destroys
    // everything when it does not return 0.
    return makeCurrent(pbufferReadSurface, pbufferDrawSurface);
}

int OpenGLESEnvironment::createConfiglessContext(void* display, void* shareContext,
                                                 void** outContext) {
    // EGL_NO_CONFIG_KHR is valid only where the display lists this extension, so the check comes
    // before the create call.
    if (!hasExtension(display, "EGL_KHR_no_config_context")) {
        VELMORA_LOGW("EGL_KHR_no_config_context not supported");
        return GUIDE_FILTER_GPU_EGL_CONTEXT;
    }
    return createContext(display, shareContext, EGL_NO_CONFIG_KHR, outContext);
}

int OpenGLESEnvironment::createSurfacelessContext(void* display, void* shareContext,
                                                  void** outContext) {
    // Both extensions are checked before a config is chosen, so an unsupported display is turned
    // down without creating anything that would need freeing.
    if (!hasExtension(display, "EGL_KHR_create_context")) {
        VELMORA_LOGW("EGL_KHR_create_context not supported");
        return GUIDE_FILTER_GPU_EGL_NO_SURFACELESS;
    }
    if (!hasExtension(display, "EGL_KHR_surfaceless_context")) {
        VELMORA_LOGW("EGL_KHR_surfaceless_context not supported");
        return GUIDE_FILTER_GPU_EGL_NO_SURFACELESS;
    }
    // The config stays local because no surface is created from it; the eglConfig member is filled
    // only on the pbuffer path.
    void* config = nullptr;
    if (getConfig(display, SURFACELESS_CONFIG_ATTRIBS, &config) != 0) {
        VELMORA_LOGW("get config fail");
        return GUIDE_FILTER_GPU_EGL_CONFIG;
    }
    return createContext(display, shareContext, config, outContext);
}

int OpenGLESEnvironment::createPBufferContext(void* display, void* shareContext,
                                              void** outContext) {
    // The choice goes into the member rather than a local, since initPBufferContext passes it on
    // to the surface calls.
    if (getConfig(display, PBUFFER_CONFIG_ATTRIBS, &eglConfig) != 0) {
        VELMORA_LOGE("get config fail error: %d", eglGetError());
        return GUIDE_FILTER_GPU_EGL_CONFIG;
    }
    return createContext(display, shareContext, eglConfig, outContext);
}

// Shared by the three strategies, which differ only in the config they pass. On failure
// *outContext holds what eglCreateContext returned, which is EGL_NO_CONTEXT, so callers have
// nothing to destroy.
int OpenGLESEnvironment::createContext(void* display, void* shareContext, void* config,
                                       void** outContext) {
    *outContext = eglCreateContext(display, config, shareContext, CONTEXT_ATTRIBS);
    // The code getEglError took: a further eglGetError() would read EGL_SUCCESS.
    int error = EGL_SUCCESS;
    if (getEglError(&error) != 0) {
        VELMORA_LOGW("create context error: %d", error);
        return GUIDE_FILTER_GPU_EGL_CONTEXT;
    }
    // A second test on the handle itself, so that success is never reported without a context even
    // if no error was raised.
    if (*outContext == EGL_NO_CONTEXT) {
        VELMORA_LOGW("no EGL error, but eglCreateContext fail");
        return GUIDE_FILTER_GPU_EGL_CONTEXT;
    }
    return 0;
}

// Asks for a single config, so the caller gets the first one in EGL's own sort order. *outConfig
// is meaningful only when 0 is returned.
int OpenGLESEnvironment::getConfig(void* display, const int* attribList, void** outConfig) {
    EGLint count = 0;
    const EGLBoolean ok = eglChooseConfig(display, attribList, outConfig, 1, &count);
    if (getEglError() != 0) {
        // A further eglGetError(), as the record has always printed (EGL_SUCCESS).
        VELMORA_LOGW("egl error: %d", eglGetError());
        return GUIDE_FILTER_GPU_EGL_CONFIG;
    }
    // Finding no match is not an EGL error: eglChooseConfig then returns EGL_TRUE with a count of
    // 0, so the count has to be tested as well.
    if (ok != EGL_TRUE || count == 0) {
        VELMORA_LOGW("no EGL error, but eglChooseConfig fail error: %d", eglGetError());
        return GUIDE_FILTER_GPU_EGL_CONFIG;
    }
    return 0;
}

// Height comes before width in the parameters: a call with 2 and then 4 makes a surface 4 wide and
// 2 high.
int OpenGLESEnvironment::createPbufferRGBSurface(void* config, void* display, unsigned int height,
                                                 unsigned int width, void** outSurface) {
    // No texture attributes: ANGLE and SwiftShader refuse them on configs
    // without EGL_BIND_TO_TEXTURE_RGB, and nothing binds this surface.
    const EGLint attributes[] = {
        EGL_WIDTH, static_cast<EGLint>(width),
        EGL_HEIGHT, static_cast<EGLint>(height),
        EGL_NONE,
    };
    *outSurface = eglCreatePbufferSurface(display, config, attributes);
    if (getEglError() != 0) {
        // A further eglGetError(), as the record has always printed (EGL_SUCCESS).
        VELMORA_LOGE("egl error: %d", eglGetError());
        return GUIDE_FILTER_GPU_EGL_PBUFFER_SURFACE;
    }
    // The handle is checked apart from the error code, so a caller that gets 0 can rely on having
    // a surface.
    if (*outSurface == EGL_NO_SURFACE) {
        VELMORA_LOGE("no EGL error, but eglCreatePbufferSurface fail");
        return GUIDE_FILTER_GPU_EGL_PBUFFER_SURFACE;
    }
    return 0;
}

// The parameters run read, then draw, while eglMakeCurrent takes draw first. Both are void*, so
// the compiler would not notice a swap.
int OpenGLESEnvironment::makeCurrent(void* readSurface, void* drawSurface) {
    const EGLBoolean ok = eglMakeCurrent(eglDisplay, drawSurface, readSurface, eglContext);
    if (getEglError() != 0) {
        VELMORA_LOGE("eglMakeCurrent fail");
        return GUIDE_FILTER_GPU_EGL_MAKE_CURRENT;
    }
    // The error code was read above, so the return value is the remaining sign of a failure that
    // raised no error.
    if (ok != EGL_TRUE) {
        VELMORA_LOGE("no EGL error, but eglMakeCurrent fail");
        return GUIDE_FILTER_GPU_EGL_MAKE_CURRENT;
    }
    return 0;
}

// Binding a context without surfaces needs support from the display. Where that is lacking, EGL
// refuses the call and makeCurrentOrDiscard drops the context.
int OpenGLESEnvironment::makeCurrentSurfaceless() {
    return makeCurrent(EGL_NO_SURFACE, EGL_NO_SURFACE);
}

// For callers that need only pass or fail; the code itself is consumed here and survives only as
// the logged text.
int OpenGLESEnvironment::getEglError() {
    int code = EGL_SUCCESS;
    return getEglError(&code);
}

// Reading the error resets it in EGL, so the code is handed out through the pointer for callers
// that want to log it. The return value is a general failure status, not the EGL code, and callers
// replace it with the status of their own step.
int OpenGLESEnvironment::getEglError(int* code) {
    *code = eglGetError();
    if (*code == EGL_SUCCESS) return 0;
    VELMORA_LOGE("%s", eglErrorText(*code));
    return GUIDE_FILTER_GPU_FAILED;
}

// Count and size are limits per axis, so they are read by index 0, 1 and 2 for x, y and z. The
// invocation limit applies to their product: a group of 16 by 16 by 1 uses 256 of it. A query that
// raises a GL error writes nothing, which leaves the constructor's zeros in place.
void OpenGLESEnvironment::queryGpuInfo(GpuInfo& info) {
    for (GLuint i = 0; i < 3; ++i)
        glGetIntegeri_v(GL_MAX_COMPUTE_WORK_GROUP_COUNT, i, &info.maxWorkgroupCount[i]);
    for (GLuint i = 0; i < 3; ++i)
        glGetIntegeri_v(GL_MAX_COMPUTE_WORK_GROUP_SIZE, i, &info.maxWorkgroupSize[i]);
    glGetIntegerv(GL_MAX_COMPUTE_WORK_GROUP_INVOCATIONS, &info.maxComputeWorkGroupInvocations);
}

// Prints the values stored at construction and makes no GL calls, so no context has to be current.
// After a failed set-up it prints zeros.
void OpenGLESEnvironment::printGpuInfo() {
    const GpuInfo& info = gpuInfo;
    VELMORA_LOGD("OpenGLESEnvironment maxWorkgroupCount [%u %u %u]:",
                 static_cast<unsigned>(info.maxWorkgroupCount[0]),
                 static_cast<unsigned>(info.maxWorkgroupCount[1]),
                 static_cast<unsigned>(info.maxWorkgroupCount[2]));
    VELMORA_LOGD("opengles maxWorkgroupSize: [%u %u %u]",
                 static_cast<unsigned>(info.maxWorkgroupSize[0]),
                 static_cast<unsigned>(info.maxWorkgroupSize[1]),
                 static_cast<unsigned>(info.maxWorkgroupSize[2]));
    VELMORA_LOGD("OpenGLESEnvironment maxComputeWorkGroupInvocations: %u",
                 static_cast<unsigned>(info.maxComputeWorkGroupInvocations));
}

bool OpenGLESEnvironment::hasExtension(void* display, const char* name) {
    // Fetched anew each time; a display that is not initialised gives no string.
    const char* extensions = eglQueryString(display, EGL_EXTENSIONS);
    // A null string counts as an empty list, so a display that cannot be queried simply supports
    // nothing.
    return listsExtension(extensions, name);
}

// Gives EGL_NO_DISPLAY after a failed set-up, because destroyEgl clears the handle.
void* OpenGLESEnvironment::getEGLDisplay() { return eglDisplay; }

// The context still belongs to this object and is destroyed with it, so a caller must not keep the
// handle longer.
void* OpenGLESEnvironment::getEGLContext() { return eglContext; }

// This refers to the member itself: it is valid as long as the environment lives, and a change
// made through it shows in printGpuInfo.
GpuInfo& OpenGLESEnvironment::getGpuInfo() { return gpuInfo; }

// Becomes true as the constructor's last step, after the limits have been read, so a true result
// means gpuInfo has been queried.
bool OpenGLESEnvironment::isOpenglesEnvironmentAvaliable() const { return available; }

// 0 after a successful set-up, otherwise the status configEgl returned, which tells a missing
// display from one that did not initialise or a context that could not be made.
int OpenGLESEnvironment::getSetUpStatus() const { return setUpStatus; }

// destroyEgl does not reset this, so after a failed context set-up it still names the display that
// was tried; "none" means no display was acquired. The text is a string literal and outlives the
// candidate list it may have come from.
const char* OpenGLESEnvironment::getDisplayPlatform() const { return displayPlatform; }

}  // namespace velmora
