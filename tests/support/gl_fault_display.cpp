// eglGetProcAddress, so that the library's eglGetPlatformDisplay,
// eglGetPlatformDisplayEXT and glEGLImageTargetTexture2DOES land here.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "gl_fault.h"

namespace velmora_test {
namespace fault {
namespace {

std::atomic<long> g_trackReferences{-1};

EGLDisplay faultGetPlatformDisplay(EGLenum platform, void* nativeDisplay,
                                   const EGLAttrib* attributes) {
    static const auto real = realFunction<EGLDisplay (*)(EGLenum, void*, const EGLAttrib*)>(
        "eglGetPlatformDisplay");
    noteCall("eglGetPlatformDisplay");
    std::vector<EGLAttrib> kept;
    long track = -1;
    for (const EGLAttrib* a = attributes; a != nullptr && a[0] != EGL_NONE; a += 2) {
        if (a[0] == EGL_TRACK_REFERENCES_KHR) {
            track = static_cast<long>(a[1]);
            continue;
        }
        kept.insert(kept.end(), {a[0], a[1]});
    }
    kept.push_back(EGL_NONE);
    g_trackReferences = track;
    return real(platform, nativeDisplay, kept.data());
}

// The library's headless platform displays. A tripped call gives no display
// and leaves EGL error `value` pending.
// An extension's entry point: libEGL exports no symbol of it, the driver's
// eglGetProcAddress hands it out.
PFNEGLGETPLATFORMDISPLAYEXTPROC g_realPlatformDisplayExt = nullptr;

EGLDisplay faultGetPlatformDisplayExt(EGLenum platform, void* nativeDisplay,
                                      const EGLint* attributes) {
    long value = 0;
    if (trip("eglGetPlatformDisplayEXT", &value)) {
        setPendingEglError(static_cast<int>(value));
        return EGL_NO_DISPLAY;
    }
    return g_realPlatformDisplayExt(platform, nativeDisplay, attributes);
}

// A tripped call binds nothing and leaves GL error `value` pending, as a driver
// does with an image that is not one of the context's display.
PFNGLEGLIMAGETARGETTEXTURE2DOESPROC g_realImageTarget = nullptr;

void faultImageTarget(GLenum target, GLeglImageOES image) {
    long value = 0;
    if (trip("glEGLImageTargetTexture2DOES", &value)) {
        setPendingGlError(static_cast<unsigned>(value));
        return;
    }
    g_realImageTarget(target, image);
}

}  // namespace

long lastTrackReferences() { return g_trackReferences; }

}  // namespace fault
}  // namespace velmora_test

extern "C" __eglMustCastToProperFunctionPointerType eglGetProcAddress(const char* name) {
    VELMORA_REAL(eglGetProcAddress);
    if (name != nullptr && std::strcmp(name, "eglGetPlatformDisplay") == 0)
        return reinterpret_cast<__eglMustCastToProperFunctionPointerType>(
            &velmora_test::fault::faultGetPlatformDisplay);
    if (name != nullptr && std::strcmp(name, "eglGetPlatformDisplayEXT") == 0) {
        velmora_test::fault::g_realPlatformDisplayExt =
            reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(real_eglGetProcAddress(name));
        return reinterpret_cast<__eglMustCastToProperFunctionPointerType>(
            &velmora_test::fault::faultGetPlatformDisplayExt);
    }
    if (name != nullptr && std::strcmp(name, "glEGLImageTargetTexture2DOES") == 0) {
        velmora_test::fault::g_realImageTarget =
            reinterpret_cast<PFNGLEGLIMAGETARGETTEXTURE2DOESPROC>(real_eglGetProcAddress(name));
        return reinterpret_cast<__eglMustCastToProperFunctionPointerType>(
            &velmora_test::fault::faultImageTarget);
    }
    return real_eglGetProcAddress(name);
}
