#include "runtime/opengles/gpu_wait.h"

#include <GLES3/gl31.h>

#include "algorithm/velmora_status.h"
#include "common/last_error.h"

namespace velmora {
namespace {

// One wait on the fence; a frame that takes longer than this means a GPU that
// no longer works (the output is then reported as failed).
constexpr GLuint64 kWaitNanoseconds = 1000000000ull;
constexpr int kWaits = 30;

}  // namespace

// A fence rather than glFinish: on llvmpipe its wait was no longer (8-9 ms of
// a 1080p texture frame, 13 with glFinish), and it tells a wait that failed
// from one that ended.
int waitForGpuCommands(const char* what) {
    const GLenum error = glGetError();
    if (error != GL_NO_ERROR) {
        VELMORA_FAIL("%s fail gl error 0x%x", what, error);
        return GUIDE_FILTER_GPU_SYNC_FAILED;
    }
    GLsync fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    if (fence == nullptr) {
        const GLenum fenceError = glGetError();
        VELMORA_FAIL("%s fence fail gl error 0x%x", what, fenceError);
        return GUIDE_FILTER_GPU_SYNC_FAILED;
    }
    GLenum result = GL_TIMEOUT_EXPIRED;
    for (int i = 0; i < kWaits && result == GL_TIMEOUT_EXPIRED; ++i)
        result = glClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, kWaitNanoseconds);
    glDeleteSync(fence);
    if (result == GL_ALREADY_SIGNALED || result == GL_CONDITION_SATISFIED) return 0;
    const GLenum waitError = glGetError();
    VELMORA_FAIL("%s wait fail (0x%x) gl error 0x%x", what, result, waitError);
    return GUIDE_FILTER_GPU_SYNC_FAILED;
}

}  // namespace velmora
