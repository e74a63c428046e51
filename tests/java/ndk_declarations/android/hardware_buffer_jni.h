/* Test-only stand-in of the NDK's <android/hardware_buffer_jni.h>: the
 * declaration the Java binding's Android helper calls, as the NDK documents
 * it, for a syntax check on a host without the NDK. Android builds use the
 * NDK's own header. */
#pragma once

#include <android/hardware_buffer.h>
#include <jni.h>

#ifdef __cplusplus
extern "C" {
#endif

AHardwareBuffer* AHardwareBuffer_fromHardwareBuffer(JNIEnv* env, jobject hardwareBufferObj);

#ifdef __cplusplus
}
#endif
