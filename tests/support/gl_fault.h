#pragma once

// Test-only layer over the real EGL and OpenGL ES entry points. Test programs
// that link it define the wrapped functions themselves (they are exported from
// the executable), so the library's calls land here first and are forwarded to
// Mesa with dlsym(RTLD_NEXT, ...). Untold, everything passes straight through.
//
// What a tripped call does depends on its wrapper:
//   EGL calls           fail (null handle / EGL_FALSE / no config) without reaching
//                       the driver; `value` is the EGL error left pending (0: none),
//                       which the eglGetError wrapper then reports once. As in EGL,
//                       only the last call's error is kept: a later wrapped call that
//                       reaches the driver replaces it.
//   eglGetPlatformDisplayEXT (through eglGetProcAddress)   returns no display.
//   glCreateShader, glCreateProgram, glFenceSync   return 0 / null.
//   glClientWaitSync    returns `value` (e.g. GL_WAIT_FAILED, GL_TIMEOUT_EXPIRED).
//   glGetSynciv         writes nothing and leaves GL_INVALID_OPERATION pending.
//   glCheckFramebufferStatus   returns `value` (e.g. GL_FRAMEBUFFER_UNSUPPORTED).
//   glReadPixels        reads nothing and leaves GL error `value` pending.
//   glGetError          returns `value`.
//   glEGLImageTargetTexture2DOES (through eglGetProcAddress)   binds nothing and
//                       leaves GL error `value` pending.
// Pending errors set here are reported by the eglGetError / glGetError wrappers.
//
// New wrappers go in their own file under tests/support and use trip(),
// noteCall() and real<>() below.

#include <dlfcn.h>

#include <string>

namespace velmora_test {
namespace fault {

// Everything passes through again; counters, plans and object tracking are cleared.
void reset();

// Let `skip` calls of `function` pass, then trip the next `count` (-1: all further).
void failCall(const std::string& function, long value = 0, int skip = 0, int count = 1);

// Calls of `function` seen since the last reset.
int calls(const std::string& function);

// EGL_EXTENSIONS without every listed name that contains `name`.
void hideEglExtension(const std::string& name);
// EGL_EXTENSIONS replaced by `text`; nullptr makes eglQueryString return null.
void overrideEglExtensions(const char* text);
// The client extensions (eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS)) with
// `name` appended, after any override or hiding.
void addEglClientExtension(const std::string& name);

// eglGetPlatformDisplay as the library finds it through eglGetProcAddress: it is
// counted, the value of EGL_TRACK_REFERENCES_KHR is kept (-1: not asked for) and
// the attribute is taken out before the driver sees it (Mesa here has no
// EGL_KHR_display_reference), so the driver counts nothing.
long lastTrackReferences();

// No display at all: eglGetDisplay and every headless platform display fail
// with EGL error `error`.
void failEveryDisplay(long error = 0);

// eglCreatePbufferSurface refuses (EGL_BAD_MATCH) texture attributes, as
// drivers whose configs bind to no texture and that validate them do (ANGLE,
// SwiftShader).
void checkPbufferTextureAttributes();

// GL_VENDOR replaced by `text`; nullptr makes glGetString(GL_VENDOR) return null.
void overrideGlVendor(const char* text);

// GL objects created through the wrappers and not yet deleted.
struct GlObjects {
    int textures = 0;
    int framebuffers = 0;
    int buffers = 0;
    int vertexArrays = 0;
    int shaders = 0;
    int programs = 0;
    int syncs = 0;
    int total() const {
        return textures + framebuffers + buffers + vertexArrays + shaders + programs + syncs;
    }
};
GlObjects liveGlObjects();
// Objects created since the last reset, live or not (to tell a test that ran
// nothing from one that cleaned up).
GlObjects createdGlObjects();
std::string describe(const GlObjects& objects);

// --- for wrappers ---------------------------------------------------------
void noteCall(const char* function);
// Counts the call; true when it is to fail, with the plan's value in *value.
bool trip(const char* function, long* value = nullptr);
void setPendingEglError(int error);
void setPendingGlError(unsigned error);

template <class Fn>
Fn realFunction(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace fault
}  // namespace velmora_test

#define VELMORA_REAL(fn) \
    static const auto real_##fn = ::velmora_test::fault::realFunction<decltype(&fn)>(#fn)
