#include "algorithm/velmora_gpu_handle.h"

#include <sys/time.h>

#include <cstdint>
#include <memory>
#include <new>

#include "algorithm/guide_filter/gpu_guide_filter.h"
#include "algorithm/guide_filter/pipeline/filter_request.h"
#include "common/velmora_log_internal.h"
#include "runtime/opengles/opengles_runtime.h"

namespace {

const char* const kGuideFilterVersion = "1.0.0.1";

using velmora::guide_pipeline::kPipelineFailed;

double nowMilliseconds() {
    timeval t{};
    gettimeofday(&t, nullptr);
    const int64_t microseconds =
        static_cast<int64_t>(t.tv_sec) * 1000000 + static_cast<int64_t>(t.tv_usec);
    return static_cast<double>(microseconds) / 1000.0;
}

// Owns the filter object: released before it is deleted.
struct FilterDeleter {
    void operator()(velmora::CGuideFilter* filter) const {
        filter->release();
        delete filter;
    }
};
using FilterPtr = std::unique_ptr<velmora::CGuideFilter, FilterDeleter>;

}  // namespace

extern "C" int guideFilterGpu(const unsigned char* input, const unsigned char* guide,
                              unsigned char* output, int srcHeight, int srcWidth,
                              int smallHeight, int smallWidth) {
    FilterPtr filter;  // declared first: goes after the runtime
    velmora::OpenGLESRuntimePtr runtime;
    int status = kPipelineFailed;
    try {
        const double t0 = nowMilliseconds();
        runtime.reset(new velmora::OpenGLESRuntime(nullptr, EGPU_PRECISION_HIGH, true, false));
        filter.reset(new velmora::CGpuGuideFilter);
        const double t1 = nowMilliseconds();
        const SGuideFilterInfo info = velmora::guide_pipeline::makeRequest(
            input, guide, output, srcHeight, srcWidth, smallHeight, smallWidth,
            velmora::guide_pipeline::epsFor(runtime->isArmPlatform()));
        // Without its own context the filter would run in whatever context the
        // host has current on this thread.
        if (runtime->isRuntimeAvaliable()) status = filter->process(info);
        if (status == 0) {
            const double t2 = nowMilliseconds();
            runtime.reset();
            filter.reset();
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
    return status;  // the runtime, then the filter, are released on the way out
}

extern "C" const char* getGuideFilterVersion(void) { return kGuideFilterVersion; }
