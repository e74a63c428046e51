#pragma once

#include <memory>
#include <string>

#include <GLES3/gl31.h>

#include "common/velmora_export.h"
#include "runtime/opengles/context_binding.h"

// Precision hint of the runtime constructor; the runtime does not use it.
enum EGPUPrecision : int32_t {
    EGPU_PRECISION_HIGH = 0,
    EGPU_PRECISION_MEDIUM = 1,
    EGPU_PRECISION_LOW = 2,
};

namespace velmora {

class OpenGLESEnvironment;
class OpenGLESBuffer;  // named in signatures only
class KernelCache;     // named in signatures only

// Runtime interface. Owners release and delete through the concrete type.
class VELMORA_API GpuRuntime {
public:
    virtual int copyHostToDeviceBuffer(OpenGLESBuffer* buffer, void* host, int size) = 0;
    virtual int copyDeviceBufferToHost(void* host, OpenGLESBuffer* buffer, int size) = 0;
    virtual void commandBegin() = 0;
    virtual int commandFinish() = 0;
    virtual bool isRuntimeAvaliable() = 0;
    virtual void flushCacheFile() = 0;
    virtual void release() = 0;

protected:
    ~GpuRuntime() = default;
};

// Brings an OpenGL ES context up on the constructing thread and classifies the GPU.
// The constructor saves the thread's EGL binding (the host's context, if any)
// before it makes its own context current; release() on that thread makes the
// saved binding current again, whether or not the runtime became available.
// final: owners delete it through its own type, which has no virtual destructor.
class VELMORA_API OpenGLESRuntime final : public GpuRuntime {
public:
    OpenGLESRuntime(KernelCache* cache, EGPUPrecision precision, bool firstFlag, bool secondFlag);
    // A context that shares objects with the host's `shareContext` on the
    // host's (initialised) display, which the runtime neither initialises nor
    // terminates.
    OpenGLESRuntime(void* hostDisplay, void* shareContext);
    ~OpenGLESRuntime();
    OpenGLESRuntime(const OpenGLESRuntime&) = delete;
    OpenGLESRuntime& operator=(const OpenGLESRuntime&) = delete;

    int copyHostToDeviceBuffer(OpenGLESBuffer* buffer, void* host, int size) override;
    int copyDeviceBufferToHost(void* host, OpenGLESBuffer* buffer, int size) override;
    void commandBegin() override;
    int commandFinish() override;
    bool isRuntimeAvaliable() override;
    // 0 when the context was made, else the EGL layer's status of its set-up
    // (-4 ... -10); -11 after release().
    int getEnvironmentStatus() const;
    // The environment's display (OpenGLESEnvironment::getDisplayPlatform);
    // "none" without one.
    const char* getDisplayPlatform() const;
    void flushCacheFile() override;
    void release() override;

    // 0 Adreno ("Qualcomm"), 1 Arm ("ARM"), 2 anything else or no vendor text.
    int parseGpuType();
    bool isAdrenoPlatform();
    bool isArmPlatform();
    std::string& getShaderVersion();
    int finish();
    OpenGLESBuffer* allocDeviceBuffer(unsigned long size);
    int insertProgramMap(const std::string& key, const std::string& source,
                         const std::string& options);
    int createProgram(const std::string& key, const std::string& source,
                      const std::string& options, GLuint* program);
    void getMaxWorkgroupSize(int* x, int* y, int* z);
    void getMaxWorkgroupCount(int* x, int* y, int* z);
    void geMaxWorkGroupInvocations(int* invocations);

    // Saves the calling thread's current binding as the one release() restores,
    // for an owner that lets the host bind its own contexts between its calls.
    // Call it while the host's binding is current, on the constructing thread.
    void saveCallerBinding();

private:
    OpenGLESRuntime(bool firstFlag, bool secondFlag, void* hostDisplay, void* shareContext);

    bool runtimeAvailable;
    bool secondFlag;
    int32_t gpuType;
    bool reservedFlag;
    std::string shaderVersion;
    bool firstFlag;
    OpenGLESEnvironment* environment;
    EglContextBinding callerBinding;
};

// Owns a runtime: releases it (context and display) before deleting it.
struct OpenGLESRuntimeDeleter {
    void operator()(OpenGLESRuntime* runtime) const {
        runtime->release();
        delete runtime;
    }
};
using OpenGLESRuntimePtr = std::unique_ptr<OpenGLESRuntime, OpenGLESRuntimeDeleter>;

}  // namespace velmora
