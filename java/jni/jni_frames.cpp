#include "java/jni/jni_frames.h"

#include "java/jni/session_owners.h"

namespace velmora_jni {

namespace {

struct ImageFields {
    jfieldID data, width, height, rowStride, pixelFormat;
};
struct OptionsFields {
    jfieldID eps, model, radius, gridCell, gridBins, smoothness;
};
ImageFields g_image;
OptionsFields g_options;

}  // namespace

bool findFrameFields(JNIEnv* env) {
    jclass image = env->FindClass("velmora/Image");
    if (image == nullptr) return false;
    g_image = {env->GetFieldID(image, "data", "Ljava/nio/ByteBuffer;"),
               env->GetFieldID(image, "width", "I"), env->GetFieldID(image, "height", "I"),
               env->GetFieldID(image, "rowStride", "I"), env->GetFieldID(image, "pixelFormat", "I")};
    env->DeleteLocalRef(image);
    if (env->ExceptionCheck()) return false;
    jclass options = env->FindClass("velmora/Options");
    if (options == nullptr) return false;
    g_options = {env->GetFieldID(options, "eps", "F"),      env->GetFieldID(options, "model", "I"),
                 env->GetFieldID(options, "radius", "I"),   env->GetFieldID(options, "gridCell", "I"),
                 env->GetFieldID(options, "gridBins", "I"), env->GetFieldID(options, "smoothness", "F")};
    env->DeleteLocalRef(options);
    return !env->ExceptionCheck();
}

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

bool optionsOf(JNIEnv* env, jobject options, GuideFilterGpuOptions* storage,
               const GuideFilterGpuOptions** result) {
    *result = nullptr;
    if (options == nullptr) return true;
    *storage = GuideFilterGpuOptions{};
    storage->structSize = sizeof(GuideFilterGpuOptions);
    storage->eps = env->GetFloatField(options, g_options.eps);
    storage->model = env->GetIntField(options, g_options.model);
    storage->radius = env->GetIntField(options, g_options.radius);
    storage->gridCell = env->GetIntField(options, g_options.gridCell);
    storage->gridBins = env->GetIntField(options, g_options.gridBins);
    storage->smoothness = env->GetFloatField(options, g_options.smoothness);
    *result = storage;
    return true;
}

void throwNew(JNIEnv* env, const char* className, const char* message) {
    jclass type = env->FindClass(className);
    if (type == nullptr) return;  // NoClassDefFoundError pending
    env->ThrowNew(type, message);
    env->DeleteLocalRef(type);
}

GuideFilterGpuSession* sessionOf(jlong session) {
    return session == 0 ? nullptr : handleOf(reinterpret_cast<JniSession*>(session));
}

}  // namespace velmora_jni
