/* The status header compiled as C: its names are usable from C headers. The
 * session header before the extended one (public_headers.c has the other
 * order). */
#include "algorithm/velmora_status.h"
#include "algorithm/velmora_gpu_session.h"
#include "algorithm/velmora_gpu_image.h"

const int velmora_test_status_codes_from_c[] = {
    GUIDE_FILTER_GPU_OK,
    GUIDE_FILTER_GPU_FAILED,
    GUIDE_FILTER_GPU_EGL_NO_DISPLAY,
    GUIDE_FILTER_GPU_EGL_INITIALIZE,
    GUIDE_FILTER_GPU_EGL_CONTEXT,
    GUIDE_FILTER_GPU_EGL_PBUFFER_SURFACE,
    GUIDE_FILTER_GPU_EGL_NO_SURFACELESS,
    GUIDE_FILTER_GPU_EGL_CONFIG,
    GUIDE_FILTER_GPU_EGL_MAKE_CURRENT,
    GUIDE_FILTER_GPU_PIPELINE_FAILED,
    GUIDE_FILTER_GPU_SYNC_FAILED,
    GUIDE_FILTER_GPU_TABLE_TOO_LONG,
    GUIDE_FILTER_GPU_SESSION_WRONG_THREAD,
    GUIDE_FILTER_GPU_SESSION_BAD_HANDLE,
    GUIDE_FILTER_GPU_INVALID_ARGUMENT,
};
const int velmora_test_status_code_count_from_c =
    (int)(sizeof velmora_test_status_codes_from_c / sizeof velmora_test_status_codes_from_c[0]);
