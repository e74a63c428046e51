#pragma once

#include <EGL/egl.h>

#include <vector>

namespace velmora {

// A display that needs no window system, for a process whose default display
// does not initialise (Mesa's default display is X11's or Wayland's, which
// fails on a machine without DISPLAY, WAYLAND_DISPLAY or EGL_PLATFORM).
struct HeadlessDisplay {
    EGLDisplay display;
    const char* platform;  // "device", "software device" or "surfaceless"
};

// The headless displays the client offers, best first: EGL devices of a GPU
// (EGL_EXT_platform_device), Mesa's software device, then Mesa's surfaceless
// platform (EGL_MESA_platform_surfaceless). None is initialised by this call;
// the error of a display the client refused stays pending, for the caller's
// record when no display is left.
std::vector<HeadlessDisplay> headlessDisplays();

}  // namespace velmora
