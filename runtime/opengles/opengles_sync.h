#pragma once

#include <GLES3/gl31.h>

#include "common/velmora_export.h"

namespace velmora {

// Inserts a fence into the current context and waits until the GPU passed it.
// 0 on success, GUIDE_FILTER_GPU_SYNC_FAILED (-12) when the wait failed.
VELMORA_API int activeSyncWait();

// Owns one fence of the current context.
class VELMORA_API OpenGLESSync {
public:
    OpenGLESSync();
    ~OpenGLESSync();
    OpenGLESSync(const OpenGLESSync&) = delete;
    OpenGLESSync& operator=(const OpenGLESSync&) = delete;

    void deleteSync();
    GLsync getSync();

private:
    GLsync sync;
};

}  // namespace velmora
