/* Test-only stand-in of the NDK's <android/hardware_buffer.h>: the
 * types this project uses, as the NDK documents them, for a syntax
 * check on a host without the NDK. Nothing here is linked or run; Android
 * builds use the NDK's own header. */
#pragma once

#include <stdint.h>

typedef struct AHardwareBuffer AHardwareBuffer;

typedef struct AHardwareBuffer_Desc {
    uint32_t width;
    uint32_t height;
    uint32_t layers;
    uint32_t format;
    uint64_t usage;
    uint32_t stride;
    uint32_t rfu0;
    uint64_t rfu1;
} AHardwareBuffer_Desc;

