// velmora.CApi: the C interface on tightly packed images, with no binding in
// between. Nothing of the binding's native side is used here.

#include <jni.h>

#include <cmath>
#include <ctime>

#include "velmora_CApi.h"

#include "algorithm/velmora_gpu_image.h"
#include "algorithm/velmora_gpu_session.h"

namespace {

// Formats not named here count as 4 bytes, unknown values included.
int bytesPerPixel(int format) {
    switch (format) {
        case GUIDE_FILTER_GPU_R8: return 1;
        case GUIDE_FILTER_GPU_R16:
        case GUIDE_FILTER_GPU_R16F: return 2;
        case GUIDE_FILTER_GPU_RGB8: return 3;
        default: return 4;
    }
}

// Rows have no padding: 5 RGB8 pixels give a stride of 15. The address is null unless the buffer
// is a direct one, and the pixels stay in the Java buffer, which must outlive the use of the
// record.
GuideFilterGpuImage tight(JNIEnv* env, jobject buffer, int width, int height, int format) {
    return {env->GetDirectBufferAddress(buffer), width, height, width * bytesPerPixel(format),
            format};
}

// Keeps the records by value, so that the pointers handed to the C calls stay valid as long as the
// Frame does.
struct Frame {
    GuideFilterGpuImage input, guide, output;
    GuideFilterGpuOptions options;
    bool withOptions;
};

// A NaN eps means "no options": model and radius are then ignored too. The output takes the
// input's size, not the guide's.
Frame frameOf(JNIEnv* env, jobject input, jint width, jint height, jint inputFormat,
              jobject guide, jint guideWidth, jint guideHeight, jint guideFormat, jobject output,
              jint outputFormat, jfloat eps, jint model, jint radius) {
    Frame frame{tight(env, input, width, height, inputFormat),
                tight(env, guide, guideWidth, guideHeight, guideFormat),
                tight(env, output, width, height, outputFormat), GuideFilterGpuOptions{},
                !std::isnan(eps)};
    // Tells the callee how much of the record is present. The fields not set here, such as
    // gridCell and smoothness, keep the zeros from the braces above.
    frame.options.structSize = sizeof(GuideFilterGpuOptions);
    frame.options.eps = eps;
    frame.options.model = model;
    frame.options.radius = radius;
    return frame;
}

// The monotonic clock doesn't jump when the wall time is set, so differences are usable as
// durations.
long long nowNanos() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

}  // namespace

extern "C" {

// The JVM finds this by its name, so it must match the package, class and method on the Java side.
JNIEXPORT jint JNICALL Java_velmora_CApi_upsample(JNIEnv* env, jclass, jobject input, jint width,
                                                  jint height, jint inputFormat, jobject guide,
                                                  jint guideWidth, jint guideHeight,
                                                  jint guideFormat, jobject output,
                                                  jint outputFormat, jfloat eps, jint model,
                                                  jint radius) {
    const Frame frame = frameOf(env, input, width, height, inputFormat, guide, guideWidth,
                                guideHeight, guideFormat, output, outputFormat, eps, model, radius);
    return guideFilterGpuEx(&frame.input, &frame.guide, &frame.output,
                            frame.withOptions ? &frame.options : nullptr);
}

// The status is dropped. session starts null, so a create that writes no handle gives Java 0.
JNIEXPORT jlong JNICALL Java_velmora_CApi_sessionCreate(JNIEnv*, jclass) {
    GuideFilterGpuSession* session = nullptr;
    guideFilterGpuSessionCreate(&session);
    return reinterpret_cast<jlong>(session);
}

// One number carries both results: nanoseconds on success, the status otherwise. The error codes
// are negative, so the sign tells them apart.
JNIEXPORT jlong JNICALL Java_velmora_CApi_sessionProcessNanos(
    JNIEnv* env, jclass, jlong session, jobject input, jint width, jint height, jint inputFormat,
    jobject guide, jint guideWidth, jint guideHeight, jint guideFormat, jobject output,
    jint outputFormat, jfloat eps, jint model, jint radius) {
    const Frame frame = frameOf(env, input, width, height, inputFormat, guide, guideWidth,
                                guideHeight, guideFormat, output, outputFormat, eps, model, radius);
    // The clock starts after the frame is built, so the buffer lookups are not timed.
    const long long start = nowNanos();
    const int status = guideFilterGpuSessionProcessEx(
        reinterpret_cast<GuideFilterGpuSession*>(session), &frame.input, &frame.guide,
        &frame.output, frame.withOptions ? &frame.options : nullptr);
    const long long elapsed = nowNanos() - start;
    return status == 0 ? elapsed : status;
}

// Takes the number sessionCreate returned. Java holds it as a plain long, so garbage collection
// never frees the session.
JNIEXPORT jint JNICALL Java_velmora_CApi_sessionDestroy(JNIEnv*, jclass, jlong session) {
    return guideFilterGpuSessionDestroy(reinterpret_cast<GuideFilterGpuSession*>(session));
}

}  // extern "C"
