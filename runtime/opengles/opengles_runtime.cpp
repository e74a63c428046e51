#include "runtime/opengles/opengles_runtime.h"

#include <cstring>

#include <EGL/egl.h>

#include "algorithm/velmora_status.h"
#include "common/velmora_log_internal.h"
#include "runtime/opengles/fork_check.h"
#include "runtime/opengles/opengles_environment.h"
#include "runtime/opengles/opengles_sync.h"

namespace velmora {
namespace {

// Version line of every compute shader the runtime's context runs.
const char* const COMPUTE_SHADER_VERSION = "#version 310 es\n";

enum GpuType : int32_t { GPU_TYPE_ADRENO = 0, GPU_TYPE_ARM = 1, GPU_TYPE_OTHER = 2 };

// Case-sensitive; "ARM" is looked for first, so a text naming both vendors is Arm.
const char* const ARM_VENDOR_MARK = "ARM";
const char* const ADRENO_VENDOR_MARK = "Qualcomm";

}  // namespace

OpenGLESRuntime::OpenGLESRuntime(KernelCache* /*cache*/, EGPUPrecision /*precision*/,
                                 bool first, bool second)
    : OpenGLESRuntime(first, second, EGL_NO_DISPLAY, EGL_NO_CONTEXT) {}

OpenGLESRuntime::OpenGLESRuntime(void* hostDisplay, void* shareContext)
    : OpenGLESRuntime(true, false, hostDisplay, shareContext) {}

OpenGLESRuntime::OpenGLESRuntime(bool first, bool second, void* hostDisplay, void* shareContext)
    : runtimeAvailable(false),
      secondFlag(second),
      gpuType(GPU_TYPE_OTHER),
      reservedFlag(false),
      shaderVersion(),
      firstFlag(first),
      environment(nullptr),
      callerBinding(EglContextBinding::ofThisThread()) {
    environment = new OpenGLESEnvironment(hostDisplay, shareContext);
    if (!environment->isOpenglesEnvironmentAvaliable()) {
        VELMORA_LOGE("opengles environment has not beed readied");
        return;
    }
    shaderVersion = COMPUTE_SHADER_VERSION;
    gpuType = parseGpuType();
    runtimeAvailable = true;
}

// Owners release() first (the life cycle is create, use, release, delete);
// one that did not still gets its environment freed.
OpenGLESRuntime::~OpenGLESRuntime() { release(); }

int OpenGLESRuntime::copyHostToDeviceBuffer(OpenGLESBuffer* /*buffer*/, void* /*host*/,
                                            int /*size*/) {
    return 0;
}

int OpenGLESRuntime::copyDeviceBufferToHost(void* /*host*/, OpenGLESBuffer* /*buffer*/,
                                            int /*size*/) {
    return 0;
}

void OpenGLESRuntime::commandBegin() {}

int OpenGLESRuntime::commandFinish() { return activeSyncWait(); }

bool OpenGLESRuntime::isRuntimeAvaliable() { return runtimeAvailable; }

int OpenGLESRuntime::getEnvironmentStatus() const {
    if (environment == nullptr) return GUIDE_FILTER_GPU_PIPELINE_FAILED;
    return environment->getSetUpStatus();
}

const char* OpenGLESRuntime::getDisplayPlatform() const {
    return environment == nullptr ? "none" : environment->getDisplayPlatform();
}

void OpenGLESRuntime::flushCacheFile() {}

void OpenGLESRuntime::release() {
    if (environment == nullptr) return;
    delete environment;
    environment = nullptr;
    // Another thread's binding is not this thread's to restore; the environment
    // left it alone. A forked child leaves EGL alone (fork_check.h).
    if (callerBinding.savedOnThisThread() && !isForkOfGpuState()) callerBinding.restore();
}

void OpenGLESRuntime::saveCallerBinding() { callerBinding = EglContextBinding::ofThisThread(); }

int OpenGLESRuntime::parseGpuType() {
    const GLubyte* text = glGetString(GL_VENDOR);
    // No current context gives no vendor text.
    if (text == nullptr) return GPU_TYPE_OTHER;
    const char* vendor = reinterpret_cast<const char*>(text);
    // A plain substring test, as the GPU class has always been told (a vendor
    // text with "ARM" inside another word counts as Arm).
    if (std::strstr(vendor, ARM_VENDOR_MARK) != nullptr) return GPU_TYPE_ARM;
    if (std::strstr(vendor, ADRENO_VENDOR_MARK) != nullptr) return GPU_TYPE_ADRENO;
    return GPU_TYPE_OTHER;
}

bool OpenGLESRuntime::isAdrenoPlatform() { return gpuType == GPU_TYPE_ADRENO; }

bool OpenGLESRuntime::isArmPlatform() { return gpuType == GPU_TYPE_ARM; }

std::string& OpenGLESRuntime::getShaderVersion() { return shaderVersion; }

int OpenGLESRuntime::finish() { return activeSyncWait(); }

OpenGLESBuffer* OpenGLESRuntime::allocDeviceBuffer(unsigned long /*size*/) { return nullptr; }

int OpenGLESRuntime::insertProgramMap(const std::string& /*key*/, const std::string& /*source*/,
                                      const std::string& /*options*/) {
    return 0;
}

int OpenGLESRuntime::createProgram(const std::string& /*key*/, const std::string& /*source*/,
                                   const std::string& /*options*/, GLuint* /*program*/) {
    return 0;
}

void OpenGLESRuntime::getMaxWorkgroupSize(int* x, int* y, int* z) {
    if (environment == nullptr) {
        VELMORA_LOGE("opengles environment is nullptr");
        return;
    }
    const GpuInfo& info = environment->getGpuInfo();
    if (x != nullptr) *x = info.maxWorkgroupSize[0];
    if (y != nullptr) *y = info.maxWorkgroupSize[1];
    if (z != nullptr) *z = info.maxWorkgroupSize[2];
}

void OpenGLESRuntime::getMaxWorkgroupCount(int* x, int* y, int* z) {
    if (environment == nullptr) {
        VELMORA_LOGE("opengles environment is nullptr");
        return;
    }
    const GpuInfo& info = environment->getGpuInfo();
    if (x != nullptr) *x = info.maxWorkgroupCount[0];
    if (y != nullptr) *y = info.maxWorkgroupCount[1];
    if (z != nullptr) *z = info.maxWorkgroupCount[2];
}

void OpenGLESRuntime::geMaxWorkGroupInvocations(int* invocations) {
    if (environment == nullptr) {
        VELMORA_LOGE("opengles environment is nullptr");
        return;
    }
    if (invocations != nullptr)
        *invocations = environment->getGpuInfo().maxComputeWorkGroupInvocations;
}

}  // namespace velmora
