/*
 * Turns Java image and options objects into the C structs of the GPU filter, and refuses an image
 * whose described bytes would not fit its direct buffers. findFrameFields has to succeed before
 * frameOf or optionsOf runs, because both read through the ids it leaves in the globals here.
 * Problems travel as text: the checking helpers return "" for fit or a reason, the first reason
 * found stands, and frameOf turns it into an IllegalArgumentException. Pixels are not copied, so
 * an accepted frame points straight into the memory of the Java buffers.
 */
#include "java/jni/jni_frames.h"

#include <string>

#include "java/jni/session_owners.h"

namespace velmora_jni {

namespace {

struct ImageFields {
    jfieldID data, width, height, rowStride, pixelFormat;
    jfieldID u, v, uvRowStride, uvPixelStride, colorSpace, range;  // YUV420
};
struct OptionsFields {
    jfieldID eps, model, radius, gridCell, gridBins, smoothness;
};
// Ids rather than object references: they outlive the local class references findFrameFields
// deletes, and stay valid while those classes are loaded.
ImageFields g_image;
OptionsFields g_options;
jmethodID g_isReadOnly;

// 0 marks a format that is not packed; packedProblem refuses it. readFrame branches off YUV420
// before that point.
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

// A plane's buffer as the native side found it.
struct PlaneBuffer {
    const char* name;  // "data" of a packed image; "y", "u", "v" of a YUV frame
    void* address = nullptr;
    jlong capacity = 0;
};

// Why `plane` does not hold `height` rows `rowStride` apart of `width`
// pixels `pixelStride` apart, each `pixelBytes` long, in the words of
// velmora.Image's own checks, or "".
std::string planeProblem(const PlaneBuffer& plane, int width, int height, const char* strideName,
                         int rowStride, int pixelStride, int pixelBytes) {
    // The last pixel counts only its own bytes, not a full stride: 5 chroma samples 2 apart need 4
    // * 2 + 1 = 9 bytes, not 10. The 64-bit cast keeps large sizes from overflowing int. Width and
    // height must already be at least 1.
    const long long rowBytes = static_cast<long long>(width - 1) * pixelStride + pixelBytes;
    // With a positive pixel stride a row is at least one byte, so this also turns away zero and
    // negative row strides before they enter the size below.
    if (rowStride < rowBytes)
        return std::string(strideName) + " " + std::to_string(rowStride) +
               " is shorter than a row of " + std::to_string(rowBytes) + " bytes";
    // The last row needs no padding: 4 x 3 RGBA8 pixels with a rowStride of 20 need 2 * 20 + 16 =
    // 56 bytes, not 60.
    const long long needed = static_cast<long long>(height - 1) * rowStride + rowBytes;
    if (plane.capacity < needed)
        return std::string(plane.name) + " holds " + std::to_string(plane.capacity) + " bytes; " +
               std::to_string(width) + " x " + std::to_string(height) + " pixels with " +
               strideName + " " + std::to_string(rowStride) + " need " + std::to_string(needed);
    return "";
}

// Runs ahead of planeProblem, whose width - 1 and height - 1 rely on it.
std::string sizeProblem(int width, int height) {
    if (width >= 1 && height >= 1) return "";
    return "width and height must be at least 1, not " + std::to_string(width) + " x " +
           std::to_string(height);
}

// Why a packed `frame` (planes[0] in `data`) is not inside its buffer, or "".
std::string packedProblem(const GuideFilterGpuFrame& frame, const PlaneBuffer& data) {
    // Packed pixels lie side by side, so this one number serves below as both pixel stride and
    // pixel size.
    const int pixelBytes = bytesPerPixel(frame.pixelFormat);
    if (pixelBytes == 0)
        return "pixelFormat " + std::to_string(frame.pixelFormat) + " is none of RGB8, RGBA8, BGRA8, R8, R16, R16F, R32F";
    std::string problem = sizeProblem(frame.width, frame.height);
    if (problem.empty())
        problem = planeProblem(data, frame.width, frame.height, "rowStride",
                               frame.planes[0].rowStride, pixelBytes, pixelBytes);
    return problem;
}

// Why a YUV420 `frame`'s planes are not inside `planes`, or "". The library
// checks the rest (pixel strides, how the chroma planes overlap, colour space
// and range) and says why.
std::string yuvProblem(const GuideFilterGpuFrame& frame, const PlaneBuffer planes[3]) {
    std::string problem = sizeProblem(frame.width, frame.height);
    const int uvPixelStride = frame.planes[1].pixelStride;
    // A stride below 1 would make the computed row length too small and let a short buffer pass.
    // Strides above 2 are not refused here, but the bounds below still use them.
    if (problem.empty() && uvPixelStride < 1)
        problem = "uvPixelStride must be 1 (planar) or 2 (interleaved), not " +
                  std::to_string(uvPixelStride);
    if (problem.empty())
        problem = planeProblem(planes[0], frame.width, frame.height, "yRowStride",
                               frame.planes[0].rowStride, 1, 1);
    // Chroma sizes round up, so an odd edge keeps its sample: a 5 x 3 frame has 3 x 2 chroma
    // samples.
    const int chromaWidth = (frame.width + 1) / 2, chromaHeight = (frame.height + 1) / 2;
    for (int p = 1; p < 3 && problem.empty(); ++p)
        problem = planeProblem(planes[p], chromaWidth, chromaHeight, "uvRowStride",
                               frame.planes[p].rowStride, uvPixelStride, 1);
    return problem;
}

// Why `data` cannot hold a plane written or read in place, or "".
std::string bufferProblem(JNIEnv* env, jobject data, bool written, PlaneBuffer* plane) {
    const std::string name = plane->name;
    if (data == nullptr) return name + " is null";
    plane->address = env->GetDirectBufferAddress(data);
    // Address and capacity describe the whole buffer; its position and limit play no part.
    plane->capacity = env->GetDirectBufferCapacity(data);
    // JNI gives a null address for a heap buffer, whose bytes native code cannot use in place.
    if (plane->address == nullptr || plane->capacity < 0)
        return name + " must be a direct ByteBuffer: the GPU reads and writes it in place";
    // A read-only buffer is acceptable as long as the image is only read.
    if (!written) return "";
    const bool readOnly = env->CallBooleanMethod(data, g_isReadOnly);
    if (env->ExceptionCheck()) env->ExceptionClear();  // isReadOnly throws nothing
    return readOnly ? name + " is read-only" : "";
}

// Finds the buffer of `image`'s field `field` into `plane`; why it is unfit, or "".
std::string planeBufferOf(JNIEnv* env, jobject image, jfieldID field, bool written,
                          PlaneBuffer* plane) {
    jobject data = env->GetObjectField(image, field);
    std::string problem = bufferProblem(env, data, written, plane);
    // Drops only the local reference. The address kept in `plane` is good only while the Java
    // buffer itself lives.
    if (data != nullptr) env->DeleteLocalRef(data);
    return problem;
}

// Reads a velmora.Image into `frame`; why it does not describe bytes inside
// its buffers, or "".
std::string readFrame(JNIEnv* env, jobject image, bool written, GuideFilterGpuFrame* frame) {
    *frame = GuideFilterGpuFrame{};
    // The struct was just zeroed, so a packed image leaves planes 1 and 2, colorSpace and range at
    // 0.
    frame->structSize = sizeof(GuideFilterGpuFrame);
    frame->width = env->GetIntField(image, g_image.width);
    frame->height = env->GetIntField(image, g_image.height);
    frame->pixelFormat = env->GetIntField(image, g_image.pixelFormat);
    frame->planes[0].rowStride = env->GetIntField(image, g_image.rowStride);
    const bool yuv = frame->pixelFormat == GUIDE_FILTER_GPU_YUV420;
    PlaneBuffer planes[3] = {{yuv ? "y" : "data"}, {"u"}, {"v"}};
    std::string problem = planeBufferOf(env, image, g_image.data, written, &planes[0]);
    frame->planes[0].data = planes[0].address;
    // A buffer problem goes first: after a null buffer the capacity is still 0, and the size check
    // would blame the capacity instead.
    if (!yuv) return problem.empty() ? packedProblem(*frame, planes[0]) : problem;
    frame->planes[0].pixelStride = 1;
    const jfieldID chroma[3] = {nullptr, g_image.u, g_image.v};
    for (int p = 1; p < 3; ++p) {
        // Once a problem is known, later buffers are not looked up and their addresses stay null,
        // so a refused frame is only partly filled.
        if (problem.empty()) problem = planeBufferOf(env, image, chroma[p], written, &planes[p]);
        frame->planes[p] = {planes[p].address, env->GetIntField(image, g_image.uvRowStride),
                            env->GetIntField(image, g_image.uvPixelStride)};
    }
    frame->colorSpace = env->GetIntField(image, g_image.colorSpace);
    frame->range = env->GetIntField(image, g_image.range);
    return problem.empty() ? yuvProblem(*frame, planes) : problem;
}

}  // namespace

// False leaves a Java exception pending, from the class or member that was not found.
bool findFrameFields(JNIEnv* env) {
    jclass image = env->FindClass("velmora/Image");
    if (image == nullptr) return false;
    // Filled by position: the order must match ImageFields. All ids share one type, so a swapped
    // pair would still compile.
    g_image = {env->GetFieldID(image, "data", "Ljava/nio/ByteBuffer;"),
               env->GetFieldID(image, "width", "I"), env->GetFieldID(image, "height", "I"),
               env->GetFieldID(image, "rowStride", "I"), env->GetFieldID(image, "pixelFormat", "I"),
               env->GetFieldID(image, "u", "Ljava/nio/ByteBuffer;"),
               env->GetFieldID(image, "v", "Ljava/nio/ByteBuffer;"),
               env->GetFieldID(image, "uvRowStride", "I"), env->GetFieldID(image, "uvPixelStride", "I"),
               env->GetFieldID(image, "colorSpace", "I"), env->GetFieldID(image, "range", "I")};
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

// `image` must not be null, since its fields are read unchecked. `role` opens the message: "guide"
// with a null buffer gives "guide: data is null". On false the exception is pending and `result`
// must not be used.
bool frameOf(JNIEnv* env, jobject image, const char* role, bool written, GuideFilterGpuFrame* result) {
    const std::string problem = readFrame(env, image, written, result);
    if (problem.empty()) return true;
    throwNew(env, "java/lang/IllegalArgumentException", (std::string(role) + ": " + problem).c_str());
    return false;
}

// Null options are no error: `*result` stays null and the call returns true. Otherwise `*result`
// points at `storage`, which must outlive its use. Values are passed on without range checks.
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

// Only marks the exception as pending; native code runs on, so the caller has to return to Java
// for it to take effect.
void throwNew(JNIEnv* env, const char* className, const char* message) {
    jclass type = env->FindClass(className);
    if (type == nullptr) return;  // NoClassDefFoundError pending
    env->ThrowNew(type, message);
    env->DeleteLocalRef(type);
}

// 0 stands for no session and gives null. Any other value must be the address of a JniSession,
// which the cast cannot check.
GuideFilterGpuSession* sessionOf(jlong session) {
    return session == 0 ? nullptr : handleOf(reinterpret_cast<JniSession*>(session));
}

}  // namespace velmora_jni
