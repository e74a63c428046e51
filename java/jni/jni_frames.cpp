#include "java/jni/jni_frames.h"

#include <string>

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
jmethodID g_isReadOnly;

int bytesPerPixel(int pixelFormat) {
    switch (pixelFormat) {
        case GUIDE_FILTER_GPU_R8: return 1;
        case GUIDE_FILTER_GPU_R16:
        case GUIDE_FILTER_GPU_R16F: return 2;
        case GUIDE_FILTER_GPU_RGB8: return 3;
        case GUIDE_FILTER_GPU_RGBA8:
        case GUIDE_FILTER_GPU_BGRA8:
        case GUIDE_FILTER_GPU_R32F: return 4;
        default: return 0;
    }
}

// Why `image`'s fields do not describe bytes inside `data` (capacity
// `capacity` bytes from `image.data`), in the words of velmora.Image's own
// checks, or "" when they do.
std::string layoutProblem(const GuideFilterGpuImage& image, jlong capacity) {
    const int pixelBytes = bytesPerPixel(image.pixelFormat);
    if (pixelBytes == 0)
        return "pixelFormat " + std::to_string(image.pixelFormat) + " is none of RGB8, RGBA8, BGRA8, R8, R16, R16F, R32F";
    if (image.width < 1 || image.height < 1)
        return "width and height must be at least 1, not " + std::to_string(image.width) + " x " +
               std::to_string(image.height);
    const long long rowBytes = static_cast<long long>(image.width) * pixelBytes;
    if (image.rowStride < rowBytes)
        return "rowStride " + std::to_string(image.rowStride) + " is shorter than a row of " +
               std::to_string(rowBytes) + " bytes";
    const long long needed = static_cast<long long>(image.height - 1) * image.rowStride + rowBytes;
    if (capacity < needed)
        return "data holds " + std::to_string(capacity) + " bytes; " + std::to_string(image.width) +
               " x " + std::to_string(image.height) + " pixels with rowStride " +
               std::to_string(image.rowStride) + " need " + std::to_string(needed);
    return "";
}

// Why `data` cannot hold an image written or read in place, or "".
std::string bufferProblem(JNIEnv* env, jobject data, bool written, void** address, jlong* capacity) {
    if (data == nullptr) return "data is null";
    *address = env->GetDirectBufferAddress(data);
    *capacity = env->GetDirectBufferCapacity(data);
    if (*address == nullptr || *capacity < 0)
        return "data must be a direct ByteBuffer: the GPU reads and writes it in place";
    if (!written) return "";
    const bool readOnly = env->CallBooleanMethod(data, g_isReadOnly);
    if (env->ExceptionCheck()) env->ExceptionClear();  // isReadOnly throws nothing
    return readOnly ? "data is read-only" : "";
}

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
    if (env->ExceptionCheck()) return false;
    jclass buffer = env->FindClass("java/nio/ByteBuffer");
    if (buffer == nullptr) return false;
    g_isReadOnly = env->GetMethodID(buffer, "isReadOnly", "()Z");
    env->DeleteLocalRef(buffer);
    return !env->ExceptionCheck();
}

bool imageOf(JNIEnv* env, jobject image, const char* role, bool written, GuideFilterGpuImage* result) {
    jobject data = env->GetObjectField(image, g_image.data);
    void* address = nullptr;
    jlong capacity = 0;
    std::string problem = bufferProblem(env, data, written, &address, &capacity);
    *result = GuideFilterGpuImage{address, env->GetIntField(image, g_image.width),
                                  env->GetIntField(image, g_image.height),
                                  env->GetIntField(image, g_image.rowStride),
                                  env->GetIntField(image, g_image.pixelFormat)};
    if (data != nullptr) env->DeleteLocalRef(data);
    if (problem.empty()) problem = layoutProblem(*result, capacity);
    if (problem.empty()) return true;
    throwNew(env, "java/lang/IllegalArgumentException", (std::string(role) + ": " + problem).c_str());
    return false;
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
