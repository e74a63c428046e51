#pragma once

#include "common/velmora_export.h"

#ifdef __cplusplus
extern "C" {
#endif

// Filters `input` (srcWidth x srcHeight, 8-bit RGB) with the small `guide`
// (smallWidth x smallHeight) into `output`, on the GPU of a context of its own.
// Heights come before widths. Returns 0, or a negative status.
VELMORA_API int guideFilterGpu(const unsigned char* input, const unsigned char* guide,
                               unsigned char* output, int srcHeight, int srcWidth,
                               int smallHeight, int smallWidth);

// "1.0.0.1"; constant, owned by the library.
VELMORA_API const char* getGuideFilterVersion(void);

#ifdef __cplusplus
}
#endif
