#include "runtime/opengles/opengles_sync.h"

#include "algorithm/velmora_status.h"
#include "common/velmora_log_internal.h"

namespace velmora {
namespace {

// Never a valid GL_SYNC_STATUS answer: still there after a query means the query
// wrote nothing (no current context, a lost context, a fence GL does not know).
const GLint STATUS_NOT_WRITTEN = 0;

void deleteFence(GLsync fence) {
    if (fence != nullptr) glDeleteSync(fence);
}

// Spins on the fence status until the GPU signals it: 0, or -12 when the query fails.
int pollUntilSignaled(GLsync fence) {
    GLint status = GL_UNSIGNALED;
    do {
        status = STATUS_NOT_WRITTEN;
        glGetSynciv(fence, GL_SYNC_STATUS, 1, nullptr, &status);
        if (status == STATUS_NOT_WRITTEN) return GUIDE_FILTER_GPU_SYNC_FAILED;
    } while (status != GL_SIGNALED);
    return 0;
}

}  // namespace

int activeSyncWait() {
    GLsync fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    // Timeout 0: never blocks; the flush bit makes sure the fence reaches the GPU.
    const GLenum result = glClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, 0);
    if (result == GL_ALREADY_SIGNALED || result == GL_CONDITION_SATISFIED) {
        deleteFence(fence);
        return 0;
    }
    if (result == GL_WAIT_FAILED) {
        deleteFence(fence);
        VELMORA_LOGE("GL_WAIT_FAILED gl error: %d", glGetError());
        return GUIDE_FILTER_GPU_SYNC_FAILED;
    }
    const int status = pollUntilSignaled(fence);
    deleteFence(fence);
    if (status != 0) VELMORA_LOGE("GL_SYNC_STATUS query fail gl error: %d", glGetError());
    return status;
}

OpenGLESSync::OpenGLESSync() : sync(glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0)) {}

OpenGLESSync::~OpenGLESSync() { deleteSync(); }

void OpenGLESSync::deleteSync() {
    if (sync == nullptr) return;
    glDeleteSync(sync);
    sync = nullptr;
}

GLsync OpenGLESSync::getSync() { return sync; }

}  // namespace velmora
