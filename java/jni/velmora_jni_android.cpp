// Android only: velmora.AndroidFrames' bitmaps through the memory frames,
// hardware buffers through the texture frames and a YUV hardware buffer
// through the external frames. No NDK on a Debian host: the
// tests compile this file against stand-ins of the NDK's declarations.

#ifdef __ANDROID__

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <android/bitmap.h>
#include <android/hardware_buffer.h>
#include <dlfcn.h>
#include <jni.h>

#include <cstdio>
#include <string>

#include "velmora_AndroidFrames.h"

#include "algorithm/velmora_gpu_android.h"
#include "algorithm/velmora_gpu_image.h"
#include "algorithm/velmora_gpu_session.h"
#include "algorithm/velmora_status.h"
#include "java/jni/jni_frames.h"

namespace {

// Throws IllegalArgumentException("<name> <reason>").
void refuse(JNIEnv* env, const char* name, const char* reason) {
    // snprintf cuts a text that does not fit and still ends it with a zero, so a long reason loses
    // its tail but cannot overrun the array.
    char message[160];
    std::snprintf(message, sizeof message, "%s %s", name, reason);
    velmora_jni::throwNew(env, "java/lang/IllegalArgumentException", message);
}

bool isInstance(JNIEnv* env, jobject object, const char* className) {
    jclass type = env->FindClass(className);
    // FindClass has left its own exception pending, so false alone does not tell a caller whether
    // one is waiting.
    if (type == nullptr) return false;
    // JNI's IsInstanceOf answers true for a null object, since null casts to any class. Without
    // the test a null argument would pass as a Bitmap or HardwareBuffer.
    const bool instance = object != nullptr && env->IsInstanceOf(object, type);
    env->DeleteLocalRef(type);
    return instance;
}

bool isMutable(JNIEnv* env, jobject bitmap) {
    jclass type = env->GetObjectClass(bitmap);
    const jmethodID method = env->GetMethodID(type, "isMutable", "()Z");
    env->DeleteLocalRef(type);
    // A missing method ends the chain before the call, with the lookup's exception pending. If the
    // Java call itself throws, its result means nothing, so that counts as not mutable too.
    // Callers must check for an exception before throwing their own.
    return method != nullptr && env->CallBooleanMethod(bitmap, method) && !env->ExceptionCheck();
}

// A bitmap's pixels, locked for one frame.
class LockedBitmap {
public:
    // Both are kept as given, and a JNIEnv and a local reference hold only on this thread and
    // during the native call. The object therefore has to stay a local of the entry point.
    LockedBitmap(JNIEnv* env, jobject bitmap) : env_(env), bitmap_(bitmap) {}
    ~LockedBitmap() {
        // `pixels_` is set only by a successful lock, so a bitmap that was refused or never
        // reached is not unlocked.
        if (pixels_ != nullptr) AndroidBitmap_unlockPixels(env_, bitmap_);
    }
    LockedBitmap(const LockedBitmap&) = delete;
    LockedBitmap& operator=(const LockedBitmap&) = delete;

    // An ARGB_8888 bitmap's pixels as an RGBA8 image; false with a pending exception.
    bool lock(const char* name, GuideFilterGpuImage* image) {
        AndroidBitmapInfo info;
        // The type is tested first so that AndroidBitmap_getInfo sees only a real, non-null
        // Bitmap.
        if (!isInstance(env_, bitmap_, "android/graphics/Bitmap") ||
            AndroidBitmap_getInfo(env_, bitmap_, &info) != ANDROID_BITMAP_RESULT_SUCCESS) {
            refuse(env_, name, "is not a Bitmap");
            return false;
        }
        // The NDK's RGBA_8888 is Java's ARGB_8888: the bytes lie in memory as R, G, B, A, which is
        // why the image below can be called RGBA8 without a conversion.
        if (info.format != ANDROID_BITMAP_FORMAT_RGBA_8888) {
            refuse(env_, name, "is not an ARGB_8888 bitmap");
            return false;
        }
        if (AndroidBitmap_lockPixels(env_, bitmap_, &pixels_) != ANDROID_BITMAP_RESULT_SUCCESS) {
            // Whatever the failed call left in the pointer is cleared, or the destructor would
            // unlock pixels that were never locked.
            pixels_ = nullptr;
            refuse(env_, name, "has no pixels to lock (a HARDWARE bitmap?)");
            return false;
        }
        *image = {pixels_, static_cast<int>(info.width), static_cast<int>(info.height),
                  static_cast<int>(info.stride), GUIDE_FILTER_GPU_RGBA8};
        // The image only borrows the pixels, and they stay valid until this object is destroyed.
        return true;
    }

private:
    JNIEnv* env_;
    jobject bitmap_;
    void* pixels_ = nullptr;
};

// Throws velmora.GuideFilterException(status, text).
void throwFailure(JNIEnv* env, int status, const std::string& text) {
    jclass type = env->FindClass("velmora/GuideFilterException");
    // The failed lookup's own exception reaches Java in place of the GuideFilterException.
    if (type == nullptr) return;
    const jmethodID make = env->GetMethodID(type, "<init>", "(ILjava/lang/String;)V");
    jstring message = env->NewStringUTF(text.c_str());
    // A null from either call comes with a pending exception, which is then the one Java gets. The
    // same holds for a null `failure` below.
    if (make != nullptr && message != nullptr) {
        jobject failure = env->NewObject(type, make, status, message);
        if (failure != nullptr) env->Throw(static_cast<jthrowable>(failure));
        env->DeleteLocalRef(failure);
    }
    env->DeleteLocalRef(message);
    env->DeleteLocalRef(type);
}

// The hardware-buffer entry points, looked up: they came with API 26, and the
// libraries load from API 24 on.
struct HardwareBufferCalls {
    // Both stay null where the lookup finds nothing, and wrap() tests both before it calls either.
    AHardwareBuffer* (*fromHardwareBuffer)(JNIEnv*, jobject) = nullptr;
    void (*describe)(const AHardwareBuffer*, AHardwareBuffer_Desc*) = nullptr;
};

const HardwareBufferCalls& hardwareBufferCalls() {
    // A function-local static is initialised once even when several threads arrive together, so
    // the lookup runs once per process.
    static const HardwareBufferCalls calls = [] {
        HardwareBufferCalls found;
        // The library is never closed again, because the pointers kept in `calls` are valid only
        // while it stays loaded.
        if (void* android = dlopen("libandroid.so", RTLD_NOW)) {
            found.fromHardwareBuffer = reinterpret_cast<decltype(found.fromHardwareBuffer)>(
                dlsym(android, "AHardwareBuffer_fromHardwareBuffer"));
            found.describe = reinterpret_cast<decltype(found.describe)>(
                dlsym(android, "AHardwareBuffer_describe"));
        }
        return found;
    }();
    return calls;
}

// A hardware buffer wrapped in an EGL image for one texture frame of a session.
class BufferImage {
public:
    BufferImage(GuideFilterGpuSession* session, EGLDisplay display)
        : session_(session), display_(display) {}
    ~BufferImage() {
        if (image_ == nullptr) return;
        // The session lets go of the image while the handle is still valid. Destroying it first
        // would leave the session with a dead handle, which a later image might even reuse.
        guideFilterGpuSessionForgetImage(session_, image_);
        // eglDestroyImageKHR is an extension function, so it is asked for at run time and may be
        // absent.
        const auto destroyImage = reinterpret_cast<PFNEGLDESTROYIMAGEKHRPROC>(
            eglGetProcAddress("eglDestroyImageKHR"));
        if (destroyImage != nullptr) destroyImage(display_, image_);
    }
    BufferImage(const BufferImage&) = delete;
    BufferImage& operator=(const BufferImage&) = delete;

    // False with a pending IllegalArgumentException, or with the library's
    // text in *failure.
    bool wrap(JNIEnv* env, jobject buffer, const char* name, GuideFilterGpuTexture* texture,
              std::string* failure) {
        // The type is checked before the native lookup, which takes the object as it is.
        if (!isInstance(env, buffer, "android/hardware/HardwareBuffer")) {
            refuse(env, name, "is not a HardwareBuffer");
            return false;
        }
        const HardwareBufferCalls& calls = hardwareBufferCalls();
        if (calls.fromHardwareBuffer == nullptr || calls.describe == nullptr) {
            refuse(env, name, "cannot be taken before API 26");
            return false;
        }
        // This call adds no reference to the native buffer, so there is nothing to release, but
        // the Java HardwareBuffer must stay open for the whole frame.
        AHardwareBuffer* native = calls.fromHardwareBuffer(env, buffer);
        AHardwareBuffer_Desc description;
        calls.describe(native, &description);
        image_ = guideFilterGpuImageFromHardwareBuffer(display_, native);
        // Unlike the refusals above, this failure leaves no exception pending. The caller tells
        // the two apart with ExceptionCheck and throws the text kept here.
        if (image_ == nullptr) {
            *failure = guideFilterGpuLastError();
            return false;
        }
        *texture = {0, image_, static_cast<int>(description.width),
                    static_cast<int>(description.height)};
        // The texture borrows `image_`, so it must not be used once this object is gone.
        return true;
    }

private:
    GuideFilterGpuSession* session_;
    EGLDisplay display_;
    void* image_ = nullptr;
};

// A frame of wrapped hardware buffers through one of the session's calls.
using BufferFrame = int (*)(GuideFilterGpuSession*, const GuideFilterGpuTexture& input,
                           const GuideFilterGpuTexture& guide,
                           const GuideFilterGpuTexture& output, const GuideFilterGpuOptions*);

// Passes the references on as the pointers the C call takes, so that it fits BufferFrame.
int texturesFrame(GuideFilterGpuSession* c, const GuideFilterGpuTexture& in,
                  const GuideFilterGpuTexture& small, const GuideFilterGpuTexture& out,
                  const GuideFilterGpuOptions* chosen) {
    return guideFilterGpuSessionProcessTextures(c, &in, &small, &out, chosen);
}

// The input's image bound as an external texture: the driver converts its YUV.
int externalFrame(GuideFilterGpuSession* c, const GuideFilterGpuTexture& in,
                  const GuideFilterGpuTexture& small, const GuideFilterGpuTexture& out,
                  const GuideFilterGpuOptions* chosen) {
    GuideFilterGpuExternalTexture camera{};  // all-zero transform: identity
    camera.structSize = sizeof(GuideFilterGpuExternalTexture);
    // Only the input changes its type; the guide and output go on as ordinary textures. `camera`
    // lives on this stack frame, long enough for the call below.
    camera.eglImage = in.eglImage;
    camera.width = in.width;
    camera.height = in.height;
    return guideFilterGpuSessionProcessExternal(c, &camera, &small, &out, chosen);
}

// The frame of the hardware-buffer entry points: each buffer wrapped for this
// frame only, `filter` called on the wrapped ones. Throws the refusals itself
// and returns 0.
jint filterHardwareBuffers(JNIEnv* env, jlong session, jobject input, jobject guide,
                           jobject output, jobject options, BufferFrame filter) {
    GuideFilterGpuSession* c = velmora_jni::sessionOf(session);
    // The display of guideFilterGpuSessionCreate's sessions.
    const EGLDisplay display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    // `chosen` points into `storage` when options were given, so `storage` is declared out here,
    // where it outlives the filter call.
    GuideFilterGpuOptions storage;
    const GuideFilterGpuOptions* chosen = nullptr;
    if (!velmora_jni::optionsOf(env, options, &storage, &chosen)) return 0;
    std::string failure;
    // This value stands when an image could not be made from a buffer: no C status exists then,
    // and the failure is reported as an invalid argument with the library's text.
    int status = GUIDE_FILTER_GPU_INVALID_ARGUMENT;
    {
        BufferImage inputImage(c, display), guideImage(c, display), outputImage(c, display);
        GuideFilterGpuTexture in, small, out;
        // The wraps stop at the first failure, so a texture further along may be unset; none is
        // read unless all three succeeded.
        const bool wrapped = inputImage.wrap(env, input, "input", &in, &failure) &&
                             guideImage.wrap(env, guide, "guide", &small, &failure) &&
                             outputImage.wrap(env, output, "output", &out, &failure);
        // A refusal is already pending, so it is left as it is. The images made so far are still
        // destroyed on the way out, which is allowed because their destructors make no JNI calls.
        if (env->ExceptionCheck()) return 0;
        if (wrapped) {
            status = filter(c, in, small, out, chosen);
            // Copied at once, because the destructors at the end of this block call the library
            // again and could replace the text.
            if (status != GUIDE_FILTER_GPU_OK) failure = guideFilterGpuLastError();
        }
    }  // the images go before the failure is thrown, which reads no library state
    if (status != GUIDE_FILTER_GPU_OK) throwFailure(env, status, failure);
    return 0;
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_velmora_AndroidFrames_nativeBitmaps(JNIEnv* env, jclass,
                                                                jlong session, jobject input,
                                                                jobject guide, jobject output,
                                                                jobject options) {
    // All three exist before the first lock, so each return below unlocks exactly those that were
    // locked.
    LockedBitmap inputPixels(env, input), guidePixels(env, guide), outputPixels(env, output);
    GuideFilterGpuImage in, small, out;
    if (!inputPixels.lock("input", &in) || !guidePixels.lock("guide", &small)) return 0;
    // The type test comes first because isMutable needs a non-null Bitmap. Both run before the
    // output is locked, so an immutable bitmap's pixels are never handed out for writing.
    if (!isInstance(env, output, "android/graphics/Bitmap") || !isMutable(env, output)) {
        // isMutable may have left an exception of its own, and that one is kept.
        if (!env->ExceptionCheck()) refuse(env, "output", "is not a mutable Bitmap");
        return 0;
    }
    GuideFilterGpuOptions storage;
    const GuideFilterGpuOptions* chosen = nullptr;
    if (!outputPixels.lock("output", &out) ||
        !velmora_jni::optionsOf(env, options, &storage, &chosen))
        return 0;
    GuideFilterGpuSession* c = velmora_jni::sessionOf(session);
    // A session of 0 gives null and takes the one-shot call. The status goes back to Java as it
    // is, whereas the hardware-buffer entry points throw it themselves and return 0.
    return c == nullptr ? guideFilterGpuEx(&in, &small, &out, chosen)
                        : guideFilterGpuSessionProcessEx(c, &in, &small, &out, chosen);
}

JNIEXPORT jint JNICALL Java_velmora_AndroidFrames_nativeHardwareBuffers(
    JNIEnv* env, jclass, jlong session, jobject input, jobject guide, jobject output,
    jobject options) {
    return filterHardwareBuffers(env, session, input, guide, output, options, texturesFrame);
}

JNIEXPORT jint JNICALL Java_velmora_AndroidFrames_nativeYuvHardwareBuffer(
    JNIEnv* env, jclass, jlong session, jobject input, jobject guide, jobject output,
    jobject options) {
    return filterHardwareBuffers(env, session, input, guide, output, options, externalFrame);
}

}  // extern "C"

#endif  // __ANDROID__
