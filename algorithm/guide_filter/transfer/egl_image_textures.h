#pragma once

// The host's EGL images as textures of the session's own context: each image
// is bound to a texture once (GL_OES_EGL_image) and the binding kept, keyed by
// the image handle, until the host forgets the image or the cache lets the
// least recently used binding go. Internal to the library.

#include <cstdint>
#include <vector>

#include <GLES3/gl31.h>

#include "common/gl_object.h"

namespace velmora {
namespace guide_pipeline {

class EglImageTextures {
public:
    // `offered`: the context has GL_OES_EGL_image (its capabilities).
    explicit EglImageTextures(bool offered = false) : offered_(offered) {}
    // With the session's context current: the texture bound to `image`, bound
    // on first use. 0 when the context lacks GL_OES_EGL_image or GL refused the
    // image (not a live image of the context's display); recorded, with the
    // thread's last error naming `what` (prefixed by `entry`). `target`:
    // GL_TEXTURE_2D, or GL_TEXTURE_EXTERNAL_OES for a camera's image; an image
    // has one binding per target.
    GLuint textureOf(const char* entry, const char* what, void* image,
                     GLenum target = GL_TEXTURE_2D);
    // Deletes the bindings of `image`, if there are any (context current).
    void forget(void* image);
    // Forgets every name without deleting it (its context is gone).
    void abandon();

private:
    struct Binding {
        void* image = nullptr;
        GLenum target = GL_TEXTURE_2D;
        GlTexture texture;
        uint64_t lastUse = 0;
    };
    GLuint bind(const char* entry, const char* what, void* image, GLenum target);
    void evictLeastRecentlyUsed();

    bool offered_;
    std::vector<Binding> bindings_;
    uint64_t useCount_ = 0;
};

}  // namespace guide_pipeline
}  // namespace velmora
