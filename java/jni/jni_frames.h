#pragma once

// Java frames as the C interface takes them: velmora.Image and velmora.Options
// read through field IDs found once, when the library is loaded.

#include <jni.h>

#include "algorithm/velmora_gpu_image.h"
#include "algorithm/velmora_gpu_session.h"

namespace velmora_jni {

// Finds the fields of velmora.Image and velmora.Options; false with a pending
// exception when a class or field is missing.
bool findFrameFields(JNIEnv* env);

// The C frame over a velmora.Image's direct buffers (the Image keeps them
// alive through the call): one plane for a packed format, Y, U and V for
// YUV420. The Java side checked the image when it was made, but reflection
// can change its fields since: each plane is checked again here against its
// buffer's own capacity, and an output's must not be read-only. False with an
// IllegalArgumentException pending ("input: ...", after `role`) otherwise.
bool frameOf(JNIEnv* env, jobject image, const char* role, bool written, GuideFilterGpuFrame* result);

// The C options of a velmora.Options (eps, model, radius; the library checks
// them), or null for null. True; false would leave an exception pending.
bool optionsOf(JNIEnv* env, jobject options, GuideFilterGpuOptions* storage,
               const GuideFilterGpuOptions** result);

// Throws a new `className` (a JNI class name) with `message`.
void throwNew(JNIEnv* env, const char* className, const char* message);

// The C session of velmora.GuideFilterSession's handle, null for 0.
GuideFilterGpuSession* sessionOf(jlong session);

}  // namespace velmora_jni
