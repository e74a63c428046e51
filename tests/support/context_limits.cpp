/*
 * Reads GL limits from a short-lived runtime of the library, so that tests can skip images too
 * large for its textures.
 */
#include "context_limits.h"

#include <GLES3/gl31.h>

#include <algorithm>
#include <cstdio>

#include "runtime/opengles/opengles_runtime.h"

namespace velmora_test {

long long libraryContextLimit(unsigned pname) {
    velmora::OpenGLESRuntime runtime(nullptr, EGPU_PRECISION_HIGH, true, false);
    GLint64 value = 0;
    // Without a usable runtime the value stays 0, and beyondTextureLimit then skips every positive
    // size.
    if (runtime.isRuntimeAvaliable()) glGetInteger64v(pname, &value);
    runtime.release();
    return value;
}

int libraryTextureLimit() {
    // Queried once per process; later calls create no runtime.
    static const int limit = static_cast<int>(libraryContextLimit(GL_MAX_TEXTURE_SIZE));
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
