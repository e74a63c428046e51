#include "runtime/opengles/headless_display.h"

#include <set>
#include <sstream>
#include <string>

#include "runtime/opengles/egl_names.h"

namespace velmora {
namespace {

// Mesa marks its software rasteriser's device so.
const char* const SOFTWARE_DEVICE_EXTENSION = "EGL_MESA_device_software";
// More devices than a machine has GPUs.
constexpr EGLint MAX_DEVICES = 16;

using GetPlatformDisplay = EGLDisplay (*)(EGLenum, void*, const EGLint*);
using QueryDevices = EGLBoolean (*)(EGLint, void**, EGLint*);
using QueryDeviceString = const char* (*)(void*, EGLint);

// Whole names of a space-separated extension string.
std::set<std::string> extensionSet(const char* extensions) {
    std::set<std::string> names;
    std::istringstream words(extensions != nullptr ? extensions : "");
    for (std::string name; words >> name;) names.insert(name);
    return names;
}

std::set<std::string> clientExtensions() {
    const char* extensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (extensions == nullptr) eglGetError();  // EGL_BAD_DISPLAY: no client extensions
    return extensionSet(extensions);
}

template <typename Function>
Function lookUp(const char* name) {
    return reinterpret_cast<Function>(eglGetProcAddress(name));
}

// eglGetPlatformDisplayEXT takes EGLint attributes, as the library passes none.
GetPlatformDisplay platformDisplayEntry() {
    return lookUp<GetPlatformDisplay>("eglGetPlatformDisplayEXT");
}

bool isSoftwareDevice(QueryDeviceString queryString, void* device) {
    const char* extensions = queryString != nullptr ? queryString(device, EGL_EXTENSIONS) : nullptr;
    return extensionSet(extensions).count(SOFTWARE_DEVICE_EXTENSION) != 0;
}

// Every device's display, those of a GPU before the software ones.
void appendDeviceDisplays(GetPlatformDisplay getDisplay, std::vector<HeadlessDisplay>& out) {
    const auto queryDevices = lookUp<QueryDevices>("eglQueryDevicesEXT");
    const auto queryString = lookUp<QueryDeviceString>("eglQueryDeviceStringEXT");
    void* devices[MAX_DEVICES] = {};
    EGLint count = 0;
    if (queryDevices == nullptr || queryDevices(MAX_DEVICES, devices, &count) != EGL_TRUE) return;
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
    const std::set<std::string> client = clientExtensions();
    const GetPlatformDisplay getDisplay = platformDisplayEntry();
    if (getDisplay == nullptr || client.count("EGL_EXT_platform_base") == 0) return displays;
    const bool enumeratesDevices = client.count("EGL_EXT_device_enumeration") != 0 ||
                                   client.count("EGL_EXT_device_base") != 0;
    if (enumeratesDevices && client.count("EGL_EXT_platform_device") != 0)
        appendDeviceDisplays(getDisplay, displays);
    if (client.count("EGL_MESA_platform_surfaceless") != 0)
        appendSurfacelessDisplay(getDisplay, displays);
    return displays;
}

}  // namespace velmora
