/*
 * Lets a test skip image sizes the driver cannot hold, by comparing each with a texture limit read
 * once through a short-lived runtime.
 */
#include "texture_limit.h"

#include <GLES3/gl31.h>

#include <algorithm>
#include <cstdio>

#include "runtime/opengles/opengles_runtime.h"

namespace velmora_test {

int libraryTextureLimit() {
    static const int limit = [] {
        velmora::OpenGLESRuntime runtime(nullptr, EGPU_PRECISION_HIGH, true, false);
        GLint value = 0;
        // Without a runtime the value stays 0, so each positive size counts as beyond the limit.
        if (runtime.isRuntimeAvaliable()) glGetIntegerv(GL_MAX_TEXTURE_SIZE, &value);
        runtime.release();
        return static_cast<int>(value);
    }();
    return limit;
}

bool beyondTextureLimit(const char* name, int width, int height) {
    const int limit = libraryTextureLimit();
    if (std::max(width, height) <= limit) return false;
    std::printf("[ skipped  ] %s: %dx%d is above GL_MAX_TEXTURE_SIZE %d\n", name, width, height,
                limit);
    return true;
}

}  // namespace velmora_test
