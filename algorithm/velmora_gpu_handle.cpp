#include "algorithm/velmora_gpu_handle.h"
#include "algorithm/velmora_gpu_image.h"

#include <sys/time.h>

#include <cstdint>
#include <memory>
#include <new>

#include "algorithm/guide_filter/gpu_guide_filter.h"
#include "algorithm/guide_filter/gpu_guide_filter_builders.h"
#include "algorithm/guide_filter/pipeline/per_call_run.h"
#include "algorithm/guide_filter/pipeline/filter_request.h"
#include "algorithm/guide_filter/pipeline/image_request.h"
#include "common/last_error.h"
#include "common/velmora_log_internal.h"
#include "runtime/opengles/opengles_runtime.h"

namespace {

const char* const kGuideFilterVersion = "1.0.0.1";

using velmora::kPipelineFailed;
namespace pipeline = velmora::guide_pipeline;

const char* const kFilterEx = "guideFilterGpuEx";

double nowMilliseconds() {
    timeval t{};
    gettimeofday(&t, nullptr);
    const int64_t microseconds =
        static_cast<int64_t>(t.tv_sec) * 1000000 + static_cast<int64_t>(t.tv_usec);
    return static_cast<double>(microseconds) / 1000.0;
}

// Set-up (context and filter), filtering and release, from the time stamps
// taken before, between and after them.
void writeTimingRecord(double t0, double t1, double t2, double t3) {
    const double config = t1 - t0;
    const double filtering = t2 - t1;
    const double release = t3 - t2;
    const double total = config + filtering + release;
    VELMORA_LOGD("test velmora config environment time:%.3f, guide filter time:%.3f, "
                 "release time:%.3f, total time:%.3f",
                 config, filtering, release, total);
}

// Owns the filter object: released before it is deleted.
struct FilterDeleter {
    void operator()(velmora::CGuideFilter* filter) const {
        filter->release();
        delete filter;
    }
};
using FilterPtr = std::unique_ptr<velmora::CGuideFilter, FilterDeleter>;

// Whether guideFilterGpu takes the Arm GPUs' eps in the context of `runtime`.
bool armEpsOf(velmora::OpenGLESRuntime& runtime) {
    pipeline::DriverQuirks found;
    found.armEps = runtime.isArmPlatform();
    return pipeline::withOverrides(found).armEps;
}

// The thread's last error for a failed call whose steps named nothing more
// precise: a context that could not be made, else the pipeline.
void reportCallFailure(const char* entry, velmora::OpenGLESRuntime* runtime, int status) {
    if (runtime != nullptr && !runtime->isRuntimeAvaliable()) {
        VELMORA_FAIL("%s: no EGL context could be made (EGL status %d)", entry,
                     runtime->getEnvironmentStatus());
    } else {
        velmora::setLastError("%s: the filter pipeline failed (status %d)", entry, status);
    }
}

// The extended call's filtering, in the context `runtime` made current.
int filterImages(const char* entry, velmora::OpenGLESRuntime& runtime,
                 const pipeline::ImageRequest& request) {
    if (!runtime.isRuntimeAvaliable()) return runtime.getEnvironmentStatus();
    pipeline::ContextCapabilities capabilities = pipeline::readContextCapabilities();
    pipeline::settleQuirks(&capabilities, runtime.isArmPlatform());
    const int status = pipeline::checkTextureLimit(entry, request, capabilities.maxTextureSize);
    if (status != 0) return status;
    velmora::GpuGuideFilterBuilders builders;
    const pipeline::PerCallOutcome outcome =
        pipeline::runPerCall(builders, capabilities, request.geometry, request.images,
                             pipeline::runOf(request.options, capabilities.quirks.armEps));
    if (outcome.downscaleProgramFailed)
        VELMORA_FAIL("%s: the downscale program of %dx%d -> %dx%d did not build", entry,
                     request.geometry.srcWidth, request.geometry.srcHeight,
                     request.geometry.smallWidth, request.geometry.smallHeight);
    return outcome.status;
}

}  // namespace

extern "C" int guideFilterGpu(const unsigned char* input, const unsigned char* guide,
                              unsigned char* output, int srcHeight, int srcWidth,
                              int smallHeight, int smallWidth) {
    velmora::clearLastError();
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
            velmora::epsFor(armEpsOf(*runtime)));
        // Without its own context the filter would run in whatever context the
        // host has current on this thread.
        if (runtime->isRuntimeAvaliable()) status = filter->process(info);
        if (status == 0) {
            const double t2 = nowMilliseconds();
            runtime.reset();
            filter.reset();
            writeTimingRecord(t0, t1, t2, nowMilliseconds());
            return velmora::endCall(0);
        }
    } catch (...) {
        status = kPipelineFailed;  // allocation failure: nothing leaves the library
    }
    VELMORA_LOGE("test velmora guide filter process fail res:%d", status);
    reportCallFailure("guideFilterGpu", runtime.get(), status);
    return status;  // the runtime, then the filter, are released on the way out
}

namespace {

// The extended calls: `makeRequest` checks the arguments before any EGL or GL
// work, then the filter runs in a context of its own.
template <typename MakeRequest>
int filterInOwnContext(const char* entry, MakeRequest&& makeRequest) {
    velmora::clearLastError();
    try {
        pipeline::ImageRequest request;
        int status = makeRequest(&request);
        if (status != 0) return status;  // refused before any EGL or GL work
        const double t0 = nowMilliseconds();
        velmora::OpenGLESRuntimePtr runtime(
            new velmora::OpenGLESRuntime(nullptr, EGPU_PRECISION_HIGH, true, false));
        const double t1 = nowMilliseconds();
        status = filterImages(entry, *runtime, request);
        if (status != 0) {
            reportCallFailure(entry, runtime.get(), status);
            return status;
        }
        const double t2 = nowMilliseconds();
        runtime.reset();
        writeTimingRecord(t0, t1, t2, nowMilliseconds());
        return velmora::endCall(0);
    } catch (...) {
        // Allocation failure: nothing leaves the library.
        reportCallFailure(entry, nullptr, kPipelineFailed);
        return kPipelineFailed;
    }
}

}  // namespace

extern "C" int guideFilterGpuEx(const GuideFilterGpuImage* input, const GuideFilterGpuImage* guide,
                                const GuideFilterGpuImage* output,
                                const GuideFilterGpuOptions* options) {
    return filterInOwnContext(kFilterEx, [&](pipeline::ImageRequest* request) {
        return pipeline::makeImageRequest(kFilterEx, input, guide, output, options, request);
    });
}

extern "C" int guideFilterGpuFrameEx(const GuideFilterGpuFrame* input,
                                     const GuideFilterGpuFrame* guide,
                                     const GuideFilterGpuFrame* output,
                                     const GuideFilterGpuOptions* options) {
    static const char* const kEntry = "guideFilterGpuFrameEx";
    return filterInOwnContext(kEntry, [&](pipeline::ImageRequest* request) {
        return pipeline::makeFrameRequest(kEntry, input, guide, output, options, request);
    });
}

extern "C" const char* guideFilterGpuLastError(void) { return velmora::lastError(); }

extern "C" const char* getGuideFilterVersion(void) { return kGuideFilterVersion; }
