/*
 * Gives GL textures backed by EGL images and keeps them, so that an image seen again needs no new
 * binding. textureOf searches by image and target and calls bind on a miss, which drops the least
 * recently used entry once the store is full. The names returned stay owned by the store, and hold
 * until their entry is evicted, forgotten or abandoned.
 */
#include "algorithm/guide_filter/transfer/egl_image_textures.h"

#include <cstddef>

#include <EGL/egl.h>
#include <GLES2/gl2ext.h>

#include "algorithm/guide_filter/targets/targets.h"
#include "common/last_error.h"

namespace velmora {
namespace guide_pipeline {
namespace {

// Bindings kept: a camera or editor cycles through a few buffers; each kept
// binding holds its image's memory.
constexpr size_t kMaxBindings = 32;

// The entry point of the current context, or null where it has no EGL images.
PFNGLEGLIMAGETARGETTEXTURE2DOESPROC imageTargetEntry(bool offered) {
    // eglGetProcAddress may return a non-null pointer for a function the context does not support,
    // so the flag decides first.
    if (!offered) return nullptr;
    return reinterpret_cast<PFNGLEGLIMAGETARGETTEXTURE2DOESPROC>(
        eglGetProcAddress("glEGLImageTargetTexture2DOES"));
}

}  // namespace

GLuint EglImageTextures::textureOf(const char* entry, const char* what, void* image,
                                   GLenum target) {
    // Advances on each call, so a larger lastUse means a more recent use and no two entries tie.
    ++useCount_;
    for (Binding& binding : bindings_) {
        if (binding.image != image || binding.target != target) continue;
        binding.lastUse = useCount_;
        return binding.texture.get();
    }
    return bind(entry, what, image, target);
}

GLuint EglImageTextures::bind(const char* entry, const char* what, void* image, GLenum target) {
    const PFNGLEGLIMAGETARGETTEXTURE2DOESPROC imageTarget = imageTargetEntry(offered_);
    if (imageTarget == nullptr) {
        VELMORA_FAIL("%s: %s is an EGL image, which needs GL_OES_EGL_image", entry, what);
        return 0;
    }
    // An older pending error would otherwise be read below as a refusal of this image.
    drainGlErrors();
    GlTexture texture = genTexture();
    glBindTexture(target, texture.get());
    imageTarget(target, static_cast<GLeglImageOES>(image));
    const GLenum error = glGetError();
    glBindTexture(target, 0);
    if (error != GL_NO_ERROR) {
        VELMORA_FAIL("%s: %s EGL image %p is refused (GL error 0x%x): not a live image of the "
                     "session's display", entry, what, image, error);
        return 0;
    }
    // Makes room before adding, so at most kMaxBindings entries exist: with 32 kept, a new image
    // first removes one.
    if (bindings_.size() >= kMaxBindings) evictLeastRecentlyUsed();
    bindings_.push_back({image, target, std::move(texture), useCount_});
    return bindings_.back().texture.get();
}

void EglImageTextures::evictLeastRecentlyUsed() {
    // Needs a non-empty list, which the size check in bind ensures.
    size_t oldest = 0;
    for (size_t i = 1; i < bindings_.size(); ++i)
        if (bindings_[i].lastUse < bindings_[oldest].lastUse) oldest = i;
    bindings_.erase(bindings_.begin() + static_cast<std::ptrdiff_t>(oldest));
}

void EglImageTextures::forget(void* image) {
    // Goes through all entries because one image may be kept under several targets, and backwards
    // so that an erase shifts only entries already visited.
    for (size_t i = bindings_.size(); i-- > 0;)
        if (bindings_[i].image == image)
            bindings_.erase(bindings_.begin() + static_cast<std::ptrdiff_t>(i));
}

void EglImageTextures::abandon() {
    // Has to come before the clear, which destroys the wrappers holding the names.
    for (Binding& binding : bindings_) binding.texture.release();
    bindings_.clear();
}

}  // namespace guide_pipeline
}  // namespace velmora
