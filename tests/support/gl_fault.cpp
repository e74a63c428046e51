/*
 * Defines EGL and OpenGL ES functions under the driver's own names, so that calls bound to them
 * can be counted, made to fail or answered with altered strings. A test lays its plans with
 * failCall() and the override functions; each wrapper then asks trip(), or just counts through
 * noteCall(), before it forwards to the real function. Injected errors wait in the shared state
 * until the next eglGetError or glGetError. Created and deleted objects are recorded there too, so
 * that a test can compare counts. One mutex guards the state, and reset() puts it back between
 * tests.
 */
#include "gl_fault.h"
#include "gl_fault_pipeline.h"
#include <cstdint>

#include <EGL/egl.h>
#include <GLES3/gl31.h>

#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <vector>

namespace velmora_test {
namespace fault {
namespace {

// How a function is to fail: let `skip` calls through, then fail `count` of them, with a negative
// count for no end. Skip 2 and count 1 make the third call alone fail.
struct Plan {
    long value = 0;
    int skip = 0;
    int count = 0;
};

// kKinds stays last: it is the number of kinds and sizes the arrays indexed by this enum.
enum ObjectKind { kTexture, kFramebuffer, kBuffer, kVertexArray, kShader, kProgram, kSync, kKinds };

struct State {
    std::mutex mutex;
    std::map<std::string, Plan> plans;
    std::map<std::string, int> calls;
    std::vector<std::string> hiddenExtensions;
    bool extensionsOverridden = false;
    std::string extensions;       // the override, or the filtered string last handed out
    bool extensionsNull = false;
    // Each name is stored with a space in front, so the text can be appended to an existing string
    // as it is.
    std::string addedClientExtensions;
    std::string clientExtensions;  // the client string last handed out
    bool vendorOverridden = false;
    bool vendorNull = false;
    std::string vendor;
    int pendingEglError = 0;
    unsigned pendingGlError = 0;
    bool pbufferTexturesChecked = false;
    // Wide enough for a pointer, because a sync is a pointer while the other names are integers.
    std::set<uintptr_t> live[kKinds];
    // Goes up with each tracked object and is not lowered by deletion, so it shows work done even
    // when nothing is left alive.
    int created[kKinds] = {};
};

State& state() {
    // Built at the first call, so a wrapper reached during static initialisation still finds a
    // complete state.
    static State s;
    return s;
}

void track(ObjectKind kind, uintptr_t name) {
    // 0 is what a failed creation returns, so it must not count as an object.
    if (name == 0) return;
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.live[kind].insert(name);
    ++s.created[kind];
}

void untrack(ObjectKind kind, uintptr_t name) {
    if (name == 0) return;
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Erasing a name that is not in the set does nothing, so deleting an object made before
    // reset() leaves the counts alone.
    s.live[kind].erase(name);
}

void trackAll(ObjectKind kind, GLsizei n, const GLuint* names) {
    // The lock is taken once per name inside track(), so it must not be held here.
    for (GLsizei i = 0; names && i < n; ++i) track(kind, names[i]);
}

void untrackAll(ObjectKind kind, GLsizei n, const GLuint* names) {
    for (GLsizei i = 0; names && i < n; ++i) untrack(kind, names[i]);
}

GlObjects countsOf(const int* values) {
    GlObjects o;
    o.textures = values[kTexture];
    o.framebuffers = values[kFramebuffer];
    o.buffers = values[kBuffer];
    o.vertexArrays = values[kVertexArray];
    o.shaders = values[kShader];
    o.programs = values[kProgram];
    o.syncs = values[kSync];
    return o;
}

bool listed(const std::vector<std::string>& hidden, const std::string& token) {
    // Matches any part of a token, so hiding a name also hides longer ones that contain it:
    // EGL_KHR_image takes EGL_KHR_image_base with it.
    for (const std::string& h : hidden)
        if (token.find(h) != std::string::npos) return true;
    return false;
}

}  // namespace

void reset() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.plans.clear();
    s.calls.clear();
    s.hiddenExtensions.clear();
    // Dropping the flags is enough: the texts kept in extensions and vendor are not read again
    // until they are set anew.
    s.extensionsOverridden = false;
    s.extensionsNull = false;
    s.addedClientExtensions.clear();
    s.vendorOverridden = false;
    s.vendorNull = false;
    s.pendingEglError = 0;
    s.pendingGlError = 0;
    s.pbufferTexturesChecked = false;
    // Runs with the mutex held. That mutex is not recursive, so nothing reached from here may lock
    // this state.
    clearRefusedColorFormats();
    // Objects still alive are forgotten, not deleted; the counts start again from zero.
    for (int k = 0; k < kKinds; ++k) {
        s.live[k].clear();
        s.created[k] = 0;
    }
}

void failCall(const std::string& function, long value, int skip, int count) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Replaces an earlier plan for the same function, along with its remaining skips and failures;
    // plans do not queue.
    s.plans[function] = Plan{value, skip, count};
}

void failEveryDisplay(long error) {
    // A display can be asked for by either function, so both get the plan; -1 keeps them failing
    // until reset().
    failCall("eglGetDisplay", error, 0, -1);
    failCall("eglGetPlatformDisplayEXT", error, 0, -1);
}

int calls(const std::string& function) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.calls.find(function);
    // Looks up without operator[], which would add an entry for each name asked about. Tripped
    // calls are included in the count.
    return it == s.calls.end() ? 0 : it->second;
}

void hideEglExtension(const std::string& name) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.hiddenExtensions.push_back(name);
}

void overrideEglExtensions(const char* text) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.extensionsOverridden = true;
    // Null is remembered in a flag because a std::string cannot hold it, and a null answer differs
    // from an empty one.
    s.extensionsNull = text == nullptr;
    s.extensions = text ? text : "";
}

void addEglClientExtension(const std::string& name) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Names add up over several calls, and hideEglExtension() does not filter them, since they are
    // appended after the filtering.
    s.addedClientExtensions += " " + name;
}

void checkPbufferTextureAttributes() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.pbufferTexturesChecked = true;
}

void overrideGlVendor(const char* text) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.vendorOverridden = true;
    s.vendorNull = text == nullptr;
    s.vendor = text ? text : "";
}

GlObjects liveGlObjects() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    int sizes[kKinds];
    for (int k = 0; k < kKinds; ++k) sizes[k] = static_cast<int>(s.live[k].size());
    return countsOf(sizes);
}

GlObjects createdGlObjects() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return countsOf(s.created);
}

std::string describe(const GlObjects& o) {
    std::ostringstream out;
    out << "textures " << o.textures << ", framebuffers " << o.framebuffers << ", buffers "
        << o.buffers << ", vertex arrays " << o.vertexArrays << ", shaders " << o.shaders
        << ", programs " << o.programs << ", syncs " << o.syncs;
    return out.str();
}

void noteCall(const char* function) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // For wrappers that do not call trip(), which counts by itself; using both under one name
    // would count a call twice.
    ++s.calls[function];
}

bool trip(const char* function, long* value) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Counted before the plan is looked at, so calls() also includes those that are let through or
    // made to fail.
    ++s.calls[function];
    auto it = s.plans.find(function);
    if (it == s.plans.end()) return false;
    Plan& plan = it->second;
    // With skip 1 and count 2, the first call passes, the second and third fail, and the fourth
    // passes again.
    if (plan.skip > 0) {
        --plan.skip;
        return false;
    }
    if (plan.count == 0) return false;
    // A negative count is left as it is, so that plan does not run out.
    if (plan.count > 0) --plan.count;
    // Wrappers whose failure result is fixed, such as a shader name of 0, pass no pointer.
    if (value) *value = plan.value;
    return true;
}

void setPendingEglError(int error) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.pendingEglError = error;
}

void setPendingGlError(unsigned error) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.pendingGlError = error;
}

// Filtered or replaced extension string; the pointer stays valid until the next call.
static const char* extensionString(const char* real) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // A full override wins over the hidden names, which are then not applied to it.
    if (s.extensionsOverridden) return s.extensionsNull ? nullptr : s.extensions.c_str();
    // With nothing hidden the driver's own pointer is returned, and the stored text stays
    // untouched.
    if (s.hiddenExtensions.empty() || real == nullptr) return real;
    std::istringstream in(real);
    std::string token, kept;
    while (in >> token) {
        if (listed(s.hiddenExtensions, token)) continue;
        if (!kept.empty()) kept += ' ';
        kept += token;
    }
    // Kept in the state because the caller gets a bare pointer, which must outlive this function.
    s.extensions = kept;
    return s.extensions.c_str();
}

// The client string with the added names; valid until the next call.
static const char* clientExtensionString(const char* filtered) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.addedClientExtensions.empty()) return filtered;
    // A buffer of its own: a later display query rewrites extensions but leaves the client string
    // valid.
    s.clientExtensions = (filtered ? filtered : "") + s.addedClientExtensions;
    return s.clientExtensions.c_str();
}

static bool vendorOverride(const GLubyte** out) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // The result tells whether an override exists, since a null in *out can itself be the
    // override.
    if (!s.vendorOverridden) return false;
    *out = s.vendorNull ? nullptr : reinterpret_cast<const GLubyte*>(s.vendor.c_str());
    return true;
}

static int takePendingEglError() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Read and cleared under one lock, so an injected error is reported once.
    int e = s.pendingEglError;
    s.pendingEglError = 0;
    return e;
}

static unsigned takePendingGlError() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    unsigned e = s.pendingGlError;
    s.pendingGlError = 0;
    return e;
}

// EGL keeps the error of the last call only: a tripped call replaces what the
// driver had pending, and a call that reaches the driver replaces the injected one.
static void failEgl(long value) {
    static const auto realGetError = realFunction<EGLint (*)(void)>("eglGetError");
    // Goes to the driver directly, not through the wrapper below, which would count the call and
    // could use up a plan for eglGetError.
    realGetError();
    setPendingEglError(static_cast<int>(value));
}

static void passEgl() { setPendingEglError(0); }

}  // namespace fault
}  // namespace velmora_test

using namespace velmora_test::fault;

// ---------------------------------------------------------------------------
// EGL

extern "C" {

EGLDisplay eglGetDisplay(EGLNativeDisplayType display_id) {
    VELMORA_REAL(eglGetDisplay);
    long v = 0;
    // The other EGL wrappers that can fail follow this order: a tripped call leaves its error and
    // returns the failure value without reaching the driver, and a call that passes clears the
    // injected error first.
    if (trip("eglGetDisplay", &v)) {
        failEgl(v);
        return EGL_NO_DISPLAY;
    }
    passEgl();
    return real_eglGetDisplay(display_id);
}

EGLBoolean eglInitialize(EGLDisplay dpy, EGLint* major, EGLint* minor) {
    VELMORA_REAL(eglInitialize);
    long v = 0;
    if (trip("eglInitialize", &v)) {
        failEgl(v);
        return EGL_FALSE;
    }
    passEgl();
    return real_eglInitialize(dpy, major, minor);
}

const char* eglQueryString(EGLDisplay dpy, EGLint name) {
    VELMORA_REAL(eglQueryString);
    noteCall("eglQueryString");
    passEgl();
    const char* real = real_eglQueryString(dpy, name);
    if (name != EGL_EXTENSIONS) return real;
    // With no display the query is for client extensions. Hidden names are removed from both kinds
    // of string, but added names go into this one alone.
    if (dpy == EGL_NO_DISPLAY) return clientExtensionString(extensionString(real));
    // A second key, so that a test can count display extension queries apart from the other string
    // queries.
    noteCall("eglQueryString(display, EGL_EXTENSIONS)");
    return extensionString(real);
}

EGLBoolean eglChooseConfig(EGLDisplay dpy, const EGLint* attrib_list, EGLConfig* configs,
                           EGLint config_size, EGLint* num_config) {
    VELMORA_REAL(eglChooseConfig);
    long v = 0;
    if (trip("eglChooseConfig", &v)) {
        failEgl(v);
        // The caller may look at the count as well as the result, so it is set to none.
        if (num_config) *num_config = 0;
        return EGL_FALSE;
    }
    passEgl();
    return real_eglChooseConfig(dpy, attrib_list, configs, config_size, num_config);
}

EGLContext eglCreateContext(EGLDisplay dpy, EGLConfig config, EGLContext share_context,
                            const EGLint* attrib_list) {
    VELMORA_REAL(eglCreateContext);
    long v = 0;
    if (trip("eglCreateContext", &v)) {
        failEgl(v);
        return EGL_NO_CONTEXT;
    }
    passEgl();
    return real_eglCreateContext(dpy, config, share_context, attrib_list);
}

// As a driver that validates texture attributes against configs that bind to
// no texture (EGL_BIND_TO_TEXTURE_RGB false: ANGLE's, SwiftShader's) refuses them.
bool refusesPbufferTextureAttributes(const EGLint* attributes) {
    {
        // The inner block ends the lock before the list is scanned, and before the caller's
        // failEgl() takes the same mutex.
        State& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!s.pbufferTexturesChecked) return false;
    }
    // The list holds key and value pairs, hence the step of 2, and ends at EGL_NONE. A null list
    // holds no attributes, so nothing is refused.
    for (const EGLint* a = attributes; a != nullptr && *a != EGL_NONE; a += 2)
        if ((a[0] == EGL_TEXTURE_FORMAT && a[1] != EGL_NO_TEXTURE) ||
            (a[0] == EGL_TEXTURE_TARGET && a[1] != EGL_NO_TEXTURE))
            return true;
    return false;
}

EGLSurface eglCreatePbufferSurface(EGLDisplay dpy, EGLConfig config, const EGLint* attrib_list) {
    VELMORA_REAL(eglCreatePbufferSurface);
    long v = 0;
    if (trip("eglCreatePbufferSurface", &v)) {
        failEgl(v);
        return EGL_NO_SURFACE;
    }
    // Comes after trip(), so a planned failure wins with its own error code.
    if (refusesPbufferTextureAttributes(attrib_list)) {
        failEgl(EGL_BAD_MATCH);
        return EGL_NO_SURFACE;
    }
    passEgl();
    return real_eglCreatePbufferSurface(dpy, config, attrib_list);
}

EGLBoolean eglMakeCurrent(EGLDisplay dpy, EGLSurface draw, EGLSurface read, EGLContext ctx) {
    VELMORA_REAL(eglMakeCurrent);
    long v = 0;
    // The driver is not asked, so the context that was current before a tripped call stays
    // current.
    if (trip("eglMakeCurrent", &v)) {
        failEgl(v);
        return EGL_FALSE;
    }
    passEgl();
    return real_eglMakeCurrent(dpy, draw, read, ctx);
}

EGLBoolean eglDestroyContext(EGLDisplay dpy, EGLContext ctx) {
    VELMORA_REAL(eglDestroyContext);
    long v = 0;
    // A tripped call leaves the real context in existence, as the driver never hears of it.
    if (trip("eglDestroyContext", &v)) {
        failEgl(v);
        return EGL_FALSE;
    }
    passEgl();
    return real_eglDestroyContext(dpy, ctx);
}

EGLBoolean eglTerminate(EGLDisplay dpy) {
    VELMORA_REAL(eglTerminate);
    long v = 0;
    if (trip("eglTerminate", &v)) {
        failEgl(v);
        return EGL_FALSE;
    }
    passEgl();
    return real_eglTerminate(dpy);
}

EGLint eglGetError(void) {
    VELMORA_REAL(eglGetError);
    long v = 0;
    // Here the planned value is itself the answer. An error already pending is not consumed and
    // waits for the next call.
    if (trip("eglGetError", &v)) return static_cast<EGLint>(v);
    const int injected = takePendingEglError();
    // The driver is asked even when an injected error will be returned, so that both are cleared
    // together and no stale error turns up later.
    const EGLint real = real_eglGetError();
    return injected != 0 ? injected : real;
}

// ---------------------------------------------------------------------------
// OpenGL ES

const GLubyte* glGetString(GLenum name) {
    VELMORA_REAL(glGetString);
    noteCall("glGetString");
    const GLubyte* text = nullptr;
    // Only the vendor string can be replaced; other names go to the driver.
    if (name == GL_VENDOR && vendorOverride(&text)) return text;
    return real_glGetString(name);
}

GLenum glGetError(void) {
    VELMORA_REAL(glGetError);
    long v = 0;
    if (trip("glGetError", &v)) return static_cast<GLenum>(v);
    // GL keeps one flag per error: the driver's own stays pending behind an injected one.
    const unsigned injected = takePendingGlError();
    return injected != 0 ? injected : real_glGetError();
}

GLsync glFenceSync(GLenum condition, GLbitfield flags) {
    VELMORA_REAL(glFenceSync);
    // Returns null as a failed fence does, with no GL error injected. Nothing is tracked, since no
    // object was made.
    if (trip("glFenceSync")) return nullptr;
    GLsync s = real_glFenceSync(condition, flags);
    track(kSync, reinterpret_cast<uintptr_t>(s));
    return s;
}

void glDeleteSync(GLsync sync) {
    VELMORA_REAL(glDeleteSync);
    noteCall("glDeleteSync");
    // Forgotten before the driver frees it. In the other order another thread could be given the
    // same name and track it, and this call would then erase the new entry. The other delete
    // wrappers keep this order too.
    untrack(kSync, reinterpret_cast<uintptr_t>(sync));
    real_glDeleteSync(sync);
}

GLenum glClientWaitSync(GLsync sync, GLbitfield flags, GLuint64 timeout) {
    VELMORA_REAL(glClientWaitSync);
    long v = 0;
    if (trip("glClientWaitSync", &v)) {
        // Still flush, as the real call would, so a later status poll can complete.
        if (sync) real_glClientWaitSync(sync, flags, 0);
        return static_cast<GLenum>(v);
    }
    return real_glClientWaitSync(sync, flags, timeout);
}

void glGetSynciv(GLsync sync, GLenum pname, GLsizei count, GLsizei* length, GLint* values) {
    VELMORA_REAL(glGetSynciv);
    if (trip("glGetSynciv")) {
        // The outputs are left unwritten, so the caller learns of the failure from glGetError.
        setPendingGlError(GL_INVALID_OPERATION);
        return;
    }
    real_glGetSynciv(sync, pname, count, length, values);
}

GLuint glCreateShader(GLenum type) {
    VELMORA_REAL(glCreateShader);
    if (trip("glCreateShader")) return 0;
    GLuint s = real_glCreateShader(type);
    track(kShader, s);
    return s;
}

void glDeleteShader(GLuint shader) {
    VELMORA_REAL(glDeleteShader);
    noteCall("glDeleteShader");
    // GL keeps a shader that is still attached until it is detached, but the count drops at once,
    // so it reflects delete requests.
    untrack(kShader, shader);
    real_glDeleteShader(shader);
}

GLuint glCreateProgram(void) {
    VELMORA_REAL(glCreateProgram);
    if (trip("glCreateProgram")) return 0;
    GLuint p = real_glCreateProgram();
    track(kProgram, p);
    return p;
}

void glDeleteProgram(GLuint program) {
    VELMORA_REAL(glDeleteProgram);
    noteCall("glDeleteProgram");
    untrack(kProgram, program);
    real_glDeleteProgram(program);
}

void glGenTextures(GLsizei n, GLuint* textures) {
    VELMORA_REAL(glGenTextures);
    noteCall("glGenTextures");
    // The driver runs first because it fills the array that trackAll() reads. The glGen wrappers
    // count their calls but have no planned failure.
    real_glGenTextures(n, textures);
    trackAll(kTexture, n, textures);
}

void glDeleteTextures(GLsizei n, const GLuint* textures) {
    VELMORA_REAL(glDeleteTextures);
    noteCall("glDeleteTextures");
    untrackAll(kTexture, n, textures);
    real_glDeleteTextures(n, textures);
}

void glGenFramebuffers(GLsizei n, GLuint* framebuffers) {
    VELMORA_REAL(glGenFramebuffers);
    noteCall("glGenFramebuffers");
    real_glGenFramebuffers(n, framebuffers);
    trackAll(kFramebuffer, n, framebuffers);
}

void glDeleteFramebuffers(GLsizei n, const GLuint* framebuffers) {
    VELMORA_REAL(glDeleteFramebuffers);
    noteCall("glDeleteFramebuffers");
    untrackAll(kFramebuffer, n, framebuffers);
    real_glDeleteFramebuffers(n, framebuffers);
}

void glGenBuffers(GLsizei n, GLuint* buffers) {
    VELMORA_REAL(glGenBuffers);
    noteCall("glGenBuffers");
    real_glGenBuffers(n, buffers);
    trackAll(kBuffer, n, buffers);
}

void glDeleteBuffers(GLsizei n, const GLuint* buffers) {
    VELMORA_REAL(glDeleteBuffers);
    noteCall("glDeleteBuffers");
    untrackAll(kBuffer, n, buffers);
    real_glDeleteBuffers(n, buffers);
}

void glGenVertexArrays(GLsizei n, GLuint* arrays) {
    VELMORA_REAL(glGenVertexArrays);
    noteCall("glGenVertexArrays");
    real_glGenVertexArrays(n, arrays);
    trackAll(kVertexArray, n, arrays);
}

void glDeleteVertexArrays(GLsizei n, const GLuint* arrays) {
    VELMORA_REAL(glDeleteVertexArrays);
    noteCall("glDeleteVertexArrays");
    untrackAll(kVertexArray, n, arrays);
    real_glDeleteVertexArrays(n, arrays);
}

GLenum glCheckFramebufferStatus(GLenum target) {
    VELMORA_REAL(glCheckFramebufferStatus);
    long v = 0;
    // The planned value is returned as the status. A refused colour format is checked next, and
    // the driver decides only if neither applies.
    if (trip("glCheckFramebufferStatus", &v)) return static_cast<GLenum>(v);
    if (boundFramebufferFormatRefused()) return GL_FRAMEBUFFER_UNSUPPORTED;
    return real_glCheckFramebufferStatus(target);
}

void glReadPixels(GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, GLenum type,
                  void* pixels) {
    VELMORA_REAL(glReadPixels);
    long v = 0;
    if (trip("glReadPixels", &v)) {
        // The planned value is the GL error to report, and the pixel buffer is left as it was.
        setPendingGlError(static_cast<unsigned>(v));
        return;
    }
    // True means the read has been dealt with there, so the driver's own read must not follow.
    if (readPixelsAsOfferedRgb(x, y, width, height, format, type, pixels)) return;
    real_glReadPixels(x, y, width, height, format, type, pixels);
}

}  // extern "C"
