/*
 * Keeps one GLES 3 context for the bench and moves images between RGB rows in memory and RGBA8
 * textures. BenchHost::up() has to succeed first, since the GL calls here act on the context
 * current on the calling thread. HostTextures uploads a workload, then reads its output texture
 * back to compare it; ExternalTexture wraps an existing texture through an EGL image made on the
 * same display and context.
 */
#include "bench/host_textures.h"

#include <EGL/eglext.h>
#include <GLES2/gl2ext.h>

#include <cstring>

namespace velmora_bench {

bool BenchHost::up() {
    // Later calls only rebind the context already made. No surface is attached, so pixels are read
    // through framebuffer objects.
    if (context != EGL_NO_CONTEXT) return eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context);
    display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    EGLint major = 0, minor = 0;
    if (!eglInitialize(display, &major, &minor)) return false;
    const EGLint attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 3, EGL_NONE};
    // If creation fails, context stays EGL_NO_CONTEXT and the next up() starts over from the
    // display.
    context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    return context != EGL_NO_CONTEXT && eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context);
}

BenchHost& benchHost() {
    static BenchHost host;
    return host;
}

bool ExternalTexture::make(GLuint rgba) {
    release();
    // Extension entry points have to be looked up at run time.
    const auto create = reinterpret_cast<PFNEGLCREATEIMAGEKHRPROC>(eglGetProcAddress("eglCreateImageKHR"));
    const auto target = reinterpret_cast<PFNGLEGLIMAGETARGETTEXTURE2DOESPROC>(
        eglGetProcAddress("glEGLImageTargetTexture2DOES"));
    if (create == nullptr || target == nullptr) return false;
    const EGLint attributes[] = {EGL_GL_TEXTURE_LEVEL_KHR, 0, EGL_NONE};
    image = create(benchHost().display, benchHost().context, EGL_GL_TEXTURE_2D_KHR,
                   reinterpret_cast<EGLClientBuffer>(static_cast<uintptr_t>(rgba)), attributes);
    if (image == EGL_NO_IMAGE_KHR) return false;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_EXTERNAL_OES, texture);
    target(GL_TEXTURE_EXTERNAL_OES, static_cast<GLeglImageOES>(image));
    glBindTexture(GL_TEXTURE_EXTERNAL_OES, 0);
    glFinish();
    // glGetError also reports an error left by earlier GL calls, so one still pending makes this
    // return false. The texture and image stay held until release().
    return glGetError() == GL_NO_ERROR;
}

void ExternalTexture::release() {
    if (texture != 0) glDeleteTextures(1, &texture);
    texture = 0;
    const auto destroy = reinterpret_cast<PFNEGLDESTROYIMAGEKHRPROC>(eglGetProcAddress("eglDestroyImageKHR"));
    if (image != nullptr && destroy != nullptr) destroy(benchHost().display, image);
    image = nullptr;
}

GLuint rgbaTexture(const std::vector<unsigned char>& rgb, size_t pitch, int width, int height) {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, width, height);
    if (!rgb.empty()) {
        // Prefilled with 255 so alpha stays opaque, as the copy writes three bytes of each four.
        // At width 4 and pitch 12, pixel (1, 2) goes from byte 27 to byte 36.
        std::vector<unsigned char> rgba(size_t(width) * height * 4, 255);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                std::memcpy(&rgba[(size_t(y) * width + x) * 4], &rgb[y * pitch + x * 3], 3);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    return texture;
}

void HostTextures::make(const Workload& w) {
    release();
    width = w.srcWidth;
    height = w.srcHeight;
    input = rgbaTexture(w.input, w.rowPitch, w.srcWidth, w.srcHeight);
    guide = rgbaTexture(w.guide, w.guidePitch, w.smallWidth, w.smallHeight);
    // Empty pixels give storage alone; its contents are undefined until something writes them.
    output = rgbaTexture({}, 0, w.srcWidth, w.srcHeight);
    glFinish();
}

void HostTextures::release() {
    // make() sets the three names together, so input alone tells whether there is anything to
    // delete.
    if (input == 0) return;
    const GLuint names[] = {input, guide, output};
    glDeleteTextures(3, names);
    input = guide = output = 0;
}

void HostTextures::outputRgb(std::vector<unsigned char>& rgb, size_t pitch) const {
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    // GLES has no direct texture readback, so the texture is attached to a temporary framebuffer
    // for glReadPixels.
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, output, 0);
    std::vector<unsigned char> rgba(size_t(width) * height * 4);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    rgb.assign(pitch * height, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) std::memcpy(&rgb[y * pitch + x * 3], &rgba[(size_t(y) * width + x) * 4], 3);
}

bool HostTextures::outputMatches(const std::vector<unsigned char>& rgb, size_t pitch) const {
    std::vector<unsigned char> drawn;
    outputRgb(drawn, pitch);
    // Rows are packed without their padding before comparing: at width 5 and pitch 16, 15 bytes of
    // each row count.
    const size_t rowBytes = size_t(width) * 3;
    std::vector<unsigned char> got(rowBytes * height), want(got.size());
    for (int y = 0; y < height; ++y) {
        std::memcpy(&got[y * rowBytes], &drawn[y * pitch], rowBytes);
        std::memcpy(&want[y * rowBytes], &rgb[y * pitch], rowBytes);
    }
    return withinSessionBound(got, want);
}

}  // namespace velmora_bench
