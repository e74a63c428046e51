// The Java binding's native side: velmora.Native's entry points over the C
// interface. Java checks what it can before a call (nulls, direct buffers,
// sizes, a read-only output), this side checks each image against its buffer
// again (reflection can change an Image), the library checks the rest and
// says why.

#include <jni.h>

#include "velmora_Native.h"

#include "algorithm/velmora_gpu_handle.h"
#include "algorithm/velmora_gpu_image.h"
#include "algorithm/velmora_gpu_session.h"
#include "algorithm/velmora_status.h"
#include "java/jni/jni_frames.h"
#include "java/jni/session_owners.h"

namespace {

// One frame's C arguments.
struct Frame {
    // `options` is either null or points into `optionsStorage` of this same Frame, so a copied
    // Frame would still point into the first one. Fill it in place and keep it alive until the C
    // call returns.
    GuideFilterGpuFrame input, guide, output;
    GuideFilterGpuOptions optionsStorage;
    const GuideFilterGpuOptions* options;
};

// False with a pending exception.
bool frameOf(JNIEnv* env, jobject input, jobject guide, jobject output, jobject options,
             Frame* frame) {
    // The chain stops at the first refusal, so at most one exception is pending and the later
    // members stay unset. Only the output passes true, which adds the read-only check.
    return velmora_jni::frameOf(env, input, "input", false, &frame->input) &&
           velmora_jni::frameOf(env, guide, "guide", false, &frame->guide) &&
           velmora_jni::frameOf(env, output, "output", true, &frame->output) &&
           velmora_jni::optionsOf(env, options, &frame->optionsStorage, &frame->options);
}

// The jlong is the address of the binding's own record, which destroy and abandon need because
// they delete it. The frame calls go through velmora_jni::sessionOf instead, which gives the C
// session inside.
velmora_jni::JniSession* jniSessionOf(jlong session) {
    return reinterpret_cast<velmora_jni::JniSession*>(session);
}

}  // namespace

extern "C" {

JNIEXPORT jint JNI_OnLoad(JavaVM* vm, void*) {
    JNIEnv* env = nullptr;
    // GetEnv is enough here, since the thread that loads the library is already attached to the
    // VM.
    if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6) != JNI_OK) return JNI_ERR;
    return velmora_jni::findFrameFields(env) ? JNI_VERSION_1_6 : JNI_ERR;
}

JNIEXPORT jstring JNICALL Java_velmora_Native_version(JNIEnv* env, jclass) {
    return env->NewStringUTF(getGuideFilterVersion());
}

JNIEXPORT jstring JNICALL Java_velmora_Native_lastError(JNIEnv* env, jclass) {
    // The text belongs to the calling thread and lasts until its next library call, so Java has to
    // ask on the thread that failed, before anything else. That is also why no left sessions are
    // freed here.
    return env->NewStringUTF(guideFilterGpuLastError());
}

JNIEXPORT jint JNICALL Java_velmora_Native_upsample(JNIEnv* env, jclass, jobject input,
                                                    jobject guide, jobject output,
                                                    jobject options) {
    velmora_jni::freeSessionsLeftHere();
    Frame frame;
    // An exception is pending here, so Java never sees this 0 as a success.
    if (!frameOf(env, input, guide, output, options, &frame)) return 0;
    return guideFilterGpuFrameEx(&frame.input, &frame.guide, &frame.output, frame.options);
}

JNIEXPORT jint JNICALL Java_velmora_Native_sessionCreate(JNIEnv* env, jclass, jlongArray made) {
    velmora_jni::freeSessionsLeftHere();
    velmora_jni::JniSession* session = nullptr;
    const int status = velmora_jni::createSession(&session);
    // On failure `made` keeps what the caller put there.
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
    return guideFilterGpuSessionProcessFrame(velmora_jni::sessionOf(session), &frame.input,
                                             &frame.guide, &frame.output, frame.options);
}

JNIEXPORT jint JNICALL Java_velmora_Native_sessionDestroy(JNIEnv*, jclass, jlong session) {
    velmora_jni::freeSessionsLeftHere();
    // A status other than 0, such as the wrong thread's, leaves the record and the jlong valid for
    // another try. After 0 the jlong must not be used again.
    return velmora_jni::destroySession(jniSessionOf(session));
}

JNIEXPORT void JNICALL Java_velmora_Native_sessionAbandon(JNIEnv*, jclass, jlong session) {
    // Example: thread A creates a session and loses it while still running. The cleaner's call
    // here queues it, so openSessions and sessionsLeftToOwners both give 1. A's next upsample
    // frees it first, and both give 0.
    velmora_jni::abandonSession(jniSessionOf(session));
}

JNIEXPORT jint JNICALL Java_velmora_Native_openSessions(JNIEnv*, jclass) {
    return velmora_jni::openSessions();
}

JNIEXPORT jint JNICALL Java_velmora_Native_sessionsLeftToOwners(JNIEnv*, jclass) {
    return velmora_jni::sessionsLeftToOwners();
}

}  // extern "C"
