// The Java binding's native side: velmora.Native's entry points over the C
// interface. Java checks what it can before a call (nulls, direct buffers,
// sizes, a read-only output); the library checks the rest and says why.

#include <jni.h>

#include "velmora_Native.h"

#include "algorithm/velmora_gpu_handle.h"
#include "algorithm/velmora_gpu_image.h"
#include "algorithm/velmora_gpu_session.h"
#include "algorithm/velmora_status.h"
#include "java/jni/session_owners.h"

namespace {

struct ImageFields {
    jfieldID data, width, height, rowStride, pixelFormat;
};
struct OptionsFields {
    jfieldID eps, model, radius;
};
ImageFields g_image;
OptionsFields g_options;

bool findFields(JNIEnv* env) {
    jclass image = env->FindClass("velmora/Image");
    if (image == nullptr) return false;
    g_image = {env->GetFieldID(image, "data", "Ljava/nio/ByteBuffer;"),
               env->GetFieldID(image, "width", "I"), env->GetFieldID(image, "height", "I"),
               env->GetFieldID(image, "rowStride", "I"), env->GetFieldID(image, "pixelFormat", "I")};
    env->DeleteLocalRef(image);
    jclass options = env->FindClass("velmora/Options");
    if (options == nullptr) return false;
    g_options = {env->GetFieldID(options, "eps", "F"), env->GetFieldID(options, "model", "I"),
                 env->GetFieldID(options, "radius", "I")};
    env->DeleteLocalRef(options);
    return !env->ExceptionCheck();
}

// The C image over a velmora.Image's direct buffer (the Java side made sure it
// is one, large enough; it stays alive through the Image for the call).
GuideFilterGpuImage imageOf(JNIEnv* env, jobject image) {
    jobject data = env->GetObjectField(image, g_image.data);
    const GuideFilterGpuImage result{env->GetDirectBufferAddress(data),
                                     env->GetIntField(image, g_image.width),
                                     env->GetIntField(image, g_image.height),
                                     env->GetIntField(image, g_image.rowStride),
                                     env->GetIntField(image, g_image.pixelFormat)};
    env->DeleteLocalRef(data);
    return result;
}

// The C options of a velmora.Options. The library's options have no model or
// radius yet: a caller who asks for anything but their defaults is refused
// rather than given the per-channel model unasked.
bool optionsOf(JNIEnv* env, jobject options, GuideFilterGpuOptions* result) {
    *result = GuideFilterGpuOptions{};
    result->structSize = sizeof(GuideFilterGpuOptions);
    result->eps = env->GetFloatField(options, g_options.eps);
    if (env->GetIntField(options, g_options.model) != 0 ||
        env->GetIntField(options, g_options.radius) != 0) {
        jclass refused = env->FindClass("java/lang/IllegalArgumentException");
        if (refused != nullptr)
            env->ThrowNew(refused, "this library has only the per-channel model, radius 0");
        return false;
    }
    return true;
}

// One frame's C arguments; `options` null for the defaults.
struct Frame {
    GuideFilterGpuImage input, guide, output;
    GuideFilterGpuOptions optionsStorage;
    const GuideFilterGpuOptions* options;
};

bool frameOf(JNIEnv* env, jobject input, jobject guide, jobject output, jobject options,
             Frame* frame) {
    frame->input = imageOf(env, input);
    frame->guide = imageOf(env, guide);
    frame->output = imageOf(env, output);
    frame->options = nullptr;
    if (options == nullptr) return true;
    frame->options = &frame->optionsStorage;
    return optionsOf(env, options, &frame->optionsStorage);
}

velmora_jni::JniSession* sessionOf(jlong session) {
    return reinterpret_cast<velmora_jni::JniSession*>(session);
}

}  // namespace

extern "C" {

JNIEXPORT jint JNI_OnLoad(JavaVM* vm, void*) {
    JNIEnv* env = nullptr;
    if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6) != JNI_OK) return JNI_ERR;
    return findFields(env) ? JNI_VERSION_1_6 : JNI_ERR;
}

JNIEXPORT jstring JNICALL Java_velmora_Native_version(JNIEnv* env, jclass) {
    return env->NewStringUTF(getGuideFilterVersion());
}

JNIEXPORT jstring JNICALL Java_velmora_Native_lastError(JNIEnv* env, jclass) {
    return env->NewStringUTF(guideFilterGpuLastError());
}

JNIEXPORT jint JNICALL Java_velmora_Native_upsample(JNIEnv* env, jclass, jobject input,
                                                    jobject guide, jobject output,
                                                    jobject options) {
    velmora_jni::freeSessionsLeftHere();
    Frame frame;
    if (!frameOf(env, input, guide, output, options, &frame)) return 0;
    return guideFilterGpuEx(&frame.input, &frame.guide, &frame.output, frame.options);
}

JNIEXPORT jint JNICALL Java_velmora_Native_sessionCreate(JNIEnv* env, jclass, jlongArray made) {
    velmora_jni::freeSessionsLeftHere();
    velmora_jni::JniSession* session = nullptr;
    const int status = velmora_jni::createSession(&session);
    if (status != GUIDE_FILTER_GPU_OK) return status;
    const jlong value = reinterpret_cast<jlong>(session);
    env->SetLongArrayRegion(made, 0, 1, &value);
    return status;
}

JNIEXPORT jint JNICALL Java_velmora_Native_sessionProcess(JNIEnv* env, jclass, jlong session,
                                                          jobject input, jobject guide,
                                                          jobject output, jobject options) {
    velmora_jni::freeSessionsLeftHere();
    Frame frame;
    if (!frameOf(env, input, guide, output, options, &frame)) return 0;
    return guideFilterGpuSessionProcessEx(velmora_jni::handleOf(sessionOf(session)), &frame.input,
                                          &frame.guide, &frame.output, frame.options);
}

JNIEXPORT jint JNICALL Java_velmora_Native_sessionDestroy(JNIEnv*, jclass, jlong session) {
    velmora_jni::freeSessionsLeftHere();
    return velmora_jni::destroySession(sessionOf(session));
}

JNIEXPORT void JNICALL Java_velmora_Native_sessionAbandon(JNIEnv*, jclass, jlong session) {
    velmora_jni::abandonSession(sessionOf(session));
}

JNIEXPORT jint JNICALL Java_velmora_Native_openSessions(JNIEnv*, jclass) {
    return velmora_jni::openSessions();
}

JNIEXPORT jint JNICALL Java_velmora_Native_sessionsLeftToOwners(JNIEnv*, jclass) {
    return velmora_jni::sessionsLeftToOwners();
}

}  // extern "C"
