#ifndef VELMORA_GPU_LOG_H
#define VELMORA_GPU_LOG_H
/* The library's log level from C: the same process-wide level as the C++
 * velmora::setLogLevel. Records of a class are written while the level is at
 * most the class threshold (debug 1, warning 3, error 4), so
 * GUIDE_FILTER_GPU_LOG_OFF silences the library, refused arguments included
 * (their text stays in guideFilterGpuLastError). Any value is stored as it is.
 * Plain C (C99) and C++. */

#include "common/velmora_export.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    GUIDE_FILTER_GPU_LOG_DEBUG = 1, /* every record (the level the library starts at) */
    GUIDE_FILTER_GPU_LOG_WARN = 3,  /* warnings and errors */
    GUIDE_FILTER_GPU_LOG_ERROR = 4, /* errors only */
    GUIDE_FILTER_GPU_LOG_OFF = 5    /* no record at all */
};

VELMORA_API void guideFilterGpuSetLogLevel(int level);
VELMORA_API int guideFilterGpuGetLogLevel(void);

#ifdef __cplusplus
}
#endif

#endif /* VELMORA_GPU_LOG_H */
