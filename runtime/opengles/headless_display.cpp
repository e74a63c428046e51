/*
 * Builds a list of displays that work without a window system, in the order a caller should try
 * them. Client extensions decide which sources are asked: EGL devices first, then the surfaceless
 * platform. The displays are only obtained here, so initialising them is left to the caller.
 */
#include "runtime/opengles/headless_display.h"

#include "runtime/opengles/display_owner.h"
#include "runtime/opengles/egl_names.h"
#include "runtime/opengles/extension_list.h"

namespace velmora {
namespace {

// Mesa marks its software rasteriser's device so.
const char* const SOFTWARE_DEVICE_EXTENSION = "EGL_MESA_device_software";
// More devices than a machine has GPUs.
constexpr EGLint MAX_DEVICES = 16;

using GetPlatformDisplay = EGLDisplay (*)(EGLenum, void*, const EGLint*);
using QueryDevices = EGLBoolean (*)(EGLint, void**, EGLint*);
using QueryDeviceString = const char* (*)(void*, EGLint);

// eglGetProcAddress returns a generic function pointer, so Function must match the entry point's
// real signature; the compiler cannot check it.
template <typename Function>
Function lookUp(const char* name) {
    return reinterpret_cast<Function>(eglGetProcAddress(name));
}

// eglGetPlatformDisplayEXT takes EGLint attributes, as the library passes none.
GetPlatformDisplay platformDisplayEntry() {
    return lookUp<GetPlatformDisplay>("eglGetPlatformDisplayEXT");
}

// Without the query entry point, or with a null string, the device counts as not software and
// keeps its place among the first ones.
bool isSoftwareDevice(QueryDeviceString queryString, void* device) {
    const char* extensions = queryString != nullptr ? queryString(device, EGL_EXTENSIONS) : nullptr;
    return listsExtension(extensions, SOFTWARE_DEVICE_EXTENSION);
}

// Every device's display, those of a GPU before the software ones.
void appendDeviceDisplays(GetPlatformDisplay getDisplay, std::vector<HeadlessDisplay>& out) {
    const auto queryDevices = lookUp<QueryDevices>("eglQueryDevicesEXT");
    const auto queryString = lookUp<QueryDeviceString>("eglQueryDeviceStringEXT");
    void* devices[MAX_DEVICES] = {};
    EGLint count = 0;
    // The entry point writes at most MAX_DEVICES handles and sets count to the number written,
    // which bounds the loop below.
    if (queryDevices == nullptr || queryDevices(MAX_DEVICES, devices, &count) != EGL_TRUE) return;
    // Software devices are held back and appended after the loop: software A, GPU B, GPU C come
    // out as B, C, A.
    std::vector<HeadlessDisplay> software;
    for (EGLint i = 0; i < count; ++i) {
        const bool isSoftware = isSoftwareDevice(queryString, devices[i]);
        const EGLDisplay display = getDisplay(EGL_PLATFORM_DEVICE_EXT, devices[i], nullptr);
        if (display == EGL_NO_DISPLAY) continue;
        (isSoftware ? software : out).push_back({display, isSoftware ? "software device" : "device"});
    }
    out.insert(out.end(), software.begin(), software.end());
}

void appendSurfacelessDisplay(GetPlatformDisplay getDisplay, std::vector<HeadlessDisplay>& out) {
    const EGLDisplay display =
        getDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display != EGL_NO_DISPLAY) out.push_back({display, "surfaceless"});
}

}  // namespace

std::vector<HeadlessDisplay> headlessDisplays() {
    std::vector<HeadlessDisplay> displays;
    const GetPlatformDisplay getDisplay = platformDisplayEntry();
    // An entry point address alone does not prove support, so the extension is checked as well.
    if (getDisplay == nullptr || !clientHasExtension("EGL_EXT_platform_base")) return displays;
    // Either name will do: EGL_EXT_device_base covers enumeration and device queries together, and
    // EGL_EXT_device_enumeration only the former.
    const bool enumeratesDevices = clientHasExtension("EGL_EXT_device_enumeration") ||
                                   clientHasExtension("EGL_EXT_device_base");
    if (enumeratesDevices && clientHasExtension("EGL_EXT_platform_device"))
        appendDeviceDisplays(getDisplay, displays);
    if (clientHasExtension("EGL_MESA_platform_surfaceless"))
        appendSurfacelessDisplay(getDisplay, displays);
    return displays;
}

}  // namespace velmora
