#pragma once

// Record writers used inside the library. The level test comes first, so the
// arguments of a suppressed record are never evaluated.

#include <android/log.h>

#include "common/velmora_log.h"

namespace velmora {
extern EVELMORA_LOG_LEVEL g_logLevel;

// Records on any thread read the level while a host may set it on another: every
// access of the library is atomic. Relaxed: the level orders no other memory.
inline EVELMORA_LOG_LEVEL loadLogLevel(const EVELMORA_LOG_LEVEL& level) {
    return __atomic_load_n(&level, __ATOMIC_RELAXED);
}
}  // namespace velmora

// The library reads its level variable directly; code outside it (tests) goes
// through the exported reference.
#if defined(VELMORA_BUILDING_LIBRARY)
#define VELMORA_CURRENT_LOG_LEVEL ::velmora::loadLogLevel(::velmora::g_logLevel)
#else
#define VELMORA_CURRENT_LOG_LEVEL ::velmora::loadLogLevel(::velmora::getLogLevel())
#endif

#define VELMORA_LOG_TAG "VELMORA"

#define VELMORA_LOGD(fmt, ...)                                                        \
    do {                                                                              \
        if (VELMORA_CURRENT_LOG_LEVEL <= ::velmora::LOG_LEVEL_DEBUG)                      \
            __android_log_print(ANDROID_LOG_DEBUG, VELMORA_LOG_TAG, fmt, ##__VA_ARGS__); \
    } while (0)

#define VELMORA_LOGW(fmt, ...)                                                        \
    do {                                                                              \
        if (VELMORA_CURRENT_LOG_LEVEL <= ::velmora::LOG_LEVEL_WARN)                       \
            __android_log_print(ANDROID_LOG_WARN, VELMORA_LOG_TAG,                    \
                                "File: %s, Func: %s() --- " fmt, __FILE__, __func__,  \
                                ##__VA_ARGS__);                                       \
    } while (0)

#define VELMORA_LOGE(fmt, ...)                                                        \
    do {                                                                              \
        if (VELMORA_CURRENT_LOG_LEVEL <= ::velmora::LOG_LEVEL_ERROR)                      \
            __android_log_print(ANDROID_LOG_ERROR, VELMORA_LOG_TAG,                   \
                                "File: %s, Func: %s() Line: %d--- " fmt, __FILE__,    \
                                __func__, __LINE__, ##__VA_ARGS__);                   \
    } while (0)
