/*
 * Opens the default EGL display and counts the library's users of each display, which decides when
 * eglTerminate runs. A display comes from getDefaultDisplay or from the host, and each successful
 * acquireDisplay is paired with one releaseDisplay. Two modes share the state behind one mutex: a
 * display in driverCounted has its acquires and releases passed on to EGL, any other is counted in
 * uses. Both modes keep the fork check's count of held displays in step.
 */
#include "runtime/opengles/display_owner.h"

#include <map>
#include <mutex>
#include <set>

#include "runtime/opengles/egl_names.h"
#include "runtime/opengles/extension_list.h"
#include "runtime/opengles/fork_check.h"

namespace velmora {
namespace {

#if defined(__ANDROID__)
const EGLenum DEFAULT_PLATFORM = EGL_PLATFORM_ANDROID_KHR;
const char* const DEFAULT_PLATFORM_EXTENSION = "EGL_KHR_platform_android";
#else
// The library needs no window system: headless Mesa.
const EGLenum DEFAULT_PLATFORM = EGL_PLATFORM_SURFACELESS_MESA;
const char* const DEFAULT_PLATFORM_EXTENSION = "EGL_MESA_platform_surfaceless";
#endif

const char* const DISPLAY_REFERENCE_EXTENSION = "EGL_KHR_display_reference";

const EGLAttrib TRACK_REFERENCES_ATTRIBS[] = {
    EGL_TRACK_REFERENCES_KHR, EGL_TRUE,
    EGL_NONE,
};

struct DisplayUse {
    int users = 0;
    bool initialisedHere = false;  // so the library's last user terminates it
};

// Process-wide; never destroyed, so a release during exit still finds it.
struct Displays {
    std::mutex mutex;
    std::map<EGLDisplay, DisplayUse> uses;
    // Entries are not removed, so a display stays in this mode after its last release.
    std::set<EGLDisplay> driverCounted;  // opened with EGL_TRACK_REFERENCES_KHR
};

Displays& displays() {
    static Displays* const instance = new Displays;
    return *instance;
}

// EGL 1.5 entry point, looked up: older Android loaders do not export it.
EGLDisplay getTrackedDefaultDisplay() {
    using GetPlatformDisplay = EGLDisplay (*)(EGLenum, void*, const EGLAttrib*);
    const auto getPlatformDisplay =
        reinterpret_cast<GetPlatformDisplay>(eglGetProcAddress("eglGetPlatformDisplay"));
    if (getPlatformDisplay == nullptr) return EGL_NO_DISPLAY;
    return getPlatformDisplay(DEFAULT_PLATFORM, EGL_DEFAULT_DISPLAY, TRACK_REFERENCES_ATTRIBS);
}

// The caller holds d.mutex.
bool driverCounts(const Displays& d, EGLDisplay display) {
    return d.driverCounted.count(display) != 0;
}

}  // namespace

bool clientHasExtension(const char* name) {
    const char* extensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (extensions == nullptr) {
        eglGetError();  // EGL_BAD_DISPLAY without client extensions: not ours to report
        return false;
    }
    return listsExtension(extensions, name);
}

EGLDisplay getDefaultDisplay() {
    // Both are needed: the first makes the tracking attribute valid, the second the platform value
    // passed with it.
    if (clientHasExtension(DISPLAY_REFERENCE_EXTENSION) &&
        clientHasExtension(DEFAULT_PLATFORM_EXTENSION)) {
        const EGLDisplay tracked = getTrackedDefaultDisplay();
        if (tracked != EGL_NO_DISPLAY) {
            Displays& d = displays();
            std::lock_guard<std::mutex> lock(d.mutex);
            d.driverCounted.insert(tracked);
            return tracked;
        }
    }
    return eglGetDisplay(EGL_DEFAULT_DISPLAY);
}

bool acquireDisplay(EGLDisplay display) {
    Displays& d = displays();
    std::lock_guard<std::mutex> lock(d.mutex);
    if (driverCounts(d, display)) {
        if (eglInitialize(display, nullptr, nullptr) != EGL_TRUE) return false;
        noteDisplayHeld();
        return true;
    }
    DisplayUse& use = d.uses[display];
    if (use.users == 0) {
        // Asked before eglInitialize, after which the answer would be true whoever did it; later
        // users keep the first one's answer.
        use.initialisedHere = !isDisplayInitialised(display);
        if (use.initialisedHere && eglInitialize(display, nullptr, nullptr) != EGL_TRUE) {
            // The lookup above inserted this entry; left behind with 0 users, it would let a stray
            // release count down to -1.
            d.uses.erase(display);
            return false;
        }
    }
    ++use.users;
    noteDisplayHeld();
    return true;
}

DisplayRelease releaseDisplay(EGLDisplay display) {
    Displays& d = displays();
    std::lock_guard<std::mutex> lock(d.mutex);
    bool terminate = driverCounts(d, display);
    if (!terminate) {
        const auto found = d.uses.find(display);
        // Returns before noteDisplayLetGo, so a release without an acquire leaves the fork check's
        // count alone.
        if (found == d.uses.end()) return DisplayRelease::kKept;
        noteDisplayLetGo();
        // Two users of a display the host initialised: 2 to 1 keeps it, 1 to 0 drops the entry,
        // and initialisedHere being false still leaves it running.
        if (--found->second.users > 0) return DisplayRelease::kKept;
        terminate = found->second.initialisedHere;
        d.uses.erase(found);
    } else {
        noteDisplayLetGo();
    }
    if (!terminate) return DisplayRelease::kKept;
    // Still under the lock, so no acquireDisplay can find the display initialised just before it
    // is terminated.
    return eglTerminate(display) == EGL_TRUE ? DisplayRelease::kTerminated
                                              : DisplayRelease::kTerminateFailed;
}

bool isDisplayInitialised(EGLDisplay display) {
    if (eglQueryString(display, EGL_VERSION) != nullptr) return true;
    eglGetError();  // EGL_NOT_INITIALIZED: the answer, not a failure of the caller's
    return false;
}

}  // namespace velmora
