#pragma once

#include <EGL/egl.h>

namespace velmora {

// The library shares the process's EGL displays with its host: it initialises a
// display only when nobody has, counts its own users, and terminates only a
// display it initialised itself, when the last of them lets go. A display the
// host initialised is never terminated by the library.
//
// Where the client offers EGL_KHR_display_reference, the display is opened with
// EGL_TRACK_REFERENCES_KHR and the driver counts every initialise and terminate,
// so each user initialises and terminates it.
//
// Not covered: a host that first initialises a display after the library did, and
// relies on it once the library's last user is gone (without the extension, EGL
// cannot tell its initialise from a no-op).

// How releasing a display ended.
enum class DisplayRelease {
    kKept,             // other users remain, or the display is not the library's to end
    kTerminated,       // the library's last user: terminated
    kTerminateFailed,  // eglTerminate did not return EGL_TRUE; its error is pending
};

// True when the client extensions (eglQueryString(EGL_NO_DISPLAY, ...)) name
// `name` whole; leaves no EGL error behind.
bool clientHasExtension(const char* name);

// The default display, reference-tracked where the client can; EGL_NO_DISPLAY
// when there is none. Not initialised by this call.
EGLDisplay getDefaultDisplay();

// One more user of `display`: initialises it unless it is initialised already.
// False when eglInitialize failed; its error is pending and nothing is counted.
bool acquireDisplay(EGLDisplay display);

// One user fewer; only a display that acquireDisplay initialised is terminated.
DisplayRelease releaseDisplay(EGLDisplay display);

// True when `display` is initialised. Asking an uninitialised display leaves no
// EGL error behind.
bool isDisplayInitialised(EGLDisplay display);

}  // namespace velmora
