#include "algorithm/velmora_gpu_handle.h"

#include <sys/time.h>

#include <cstdint>
#include <mutex>
#include <new>

#include "algorithm/guide_filter/gpu_guide_filter.h"
#include "common/velmora_log_internal.h"
#include "runtime/opengles/opengles_runtime.h"

namespace {

const char* const kGuideFilterVersion = "1.0.0.1";

// Fixed fields of every request; the library reads none of the reserved ones.
constexpr int kReserved0 = 3;
constexpr int kReserved1[4] = {3, 0, 0, 3};
constexpr int kReserved2 = 8;
constexpr float kDefaultEps = 1.0f;
constexpr float kArmEps = 30.0f;
constexpr int kPipelineFailed = -11;

// Every call initialises and terminates the process's default EGL display, so
// two calls overlapping in time would tear down each other's display.
std::mutex g_filterCallMutex;

double nowMilliseconds() {
    timeval t{};
    gettimeofday(&t, nullptr);
    const int64_t microseconds =
        static_cast<int64_t>(t.tv_sec) * 1000000 + static_cast<int64_t>(t.tv_usec);
    return static_cast<double>(microseconds) / 1000.0;
}

SGuideFilterInfo makeRequest(const unsigned char* input, const unsigned char* guide,
                             unsigned char* output, int srcHeight, int srcWidth, int smallHeight,
                             int smallWidth, bool armGpu) {
    SGuideFilterInfo info{};
    info.smallWidth = smallWidth;
    info.smallHeight = smallHeight;
    info.reserved0 = kReserved0;
    info.srcWidth = srcWidth;
    info.srcHeight = srcHeight;
    for (int i = 0; i < 4; ++i) info.reserved1[i] = kReserved1[i];
    info.reserved2 = kReserved2;
    info.eps = armGpu ? kArmEps : kDefaultEps;
    info.guide = guide;
    info.input = input;
    info.output = output;
    return info;
}

void releaseRuntime(velmora::OpenGLESRuntime* runtime) {
    if (runtime == nullptr) return;
    runtime->release();
    delete runtime;
}

void releaseFilter(velmora::CGuideFilter* filter) {
    if (filter == nullptr) return;
    filter->release();
    delete filter;
}

}  // namespace

extern "C" int guideFilterGpu(const unsigned char* input, const unsigned char* guide,
                              unsigned char* output, int srcHeight, int srcWidth,
                              int smallHeight, int smallWidth) {
    std::lock_guard<std::mutex> lock(g_filterCallMutex);
    velmora::OpenGLESRuntime* runtime = nullptr;
    velmora::CGuideFilter* filter = nullptr;
    int status = kPipelineFailed;
    try {
        const double t0 = nowMilliseconds();
        runtime = new velmora::OpenGLESRuntime(nullptr, EGPU_PRECISION_HIGH, true, false);
        filter = new velmora::CGpuGuideFilter;
        const double t1 = nowMilliseconds();
        const SGuideFilterInfo info = makeRequest(input, guide, output, srcHeight, srcWidth,
                                                  smallHeight, smallWidth,
                                                  runtime->isArmPlatform());
        status = filter->process(info);
        if (status == 0) {
            const double t2 = nowMilliseconds();
            releaseRuntime(runtime);
            runtime = nullptr;
            releaseFilter(filter);
            filter = nullptr;
            const double t3 = nowMilliseconds();
            const double config = t1 - t0;
            const double filtering = t2 - t1;
            const double release = t3 - t2;
            const double total = config + filtering + release;
            VELMORA_LOGD("test velmora config environment time:%.3f, guide filter time:%.3f, "
                         "release time:%.3f, total time:%.3f",
                         config, filtering, release, total);
            return 0;
        }
    } catch (...) {
        status = kPipelineFailed;  // allocation failure: nothing leaves the library
    }
    VELMORA_LOGE("test velmora guide filter process fail res:%d", status);
    releaseRuntime(runtime);
    releaseFilter(filter);
    return status;
}

extern "C" const char* getGuideFilterVersion(void) { return kGuideFilterVersion; }
