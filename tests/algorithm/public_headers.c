/* The extended interface's header compiled alone as C99, then with the session
 * header after it (the other order is in status_codes.c): both declare the
 * session type, which C99 allows only once. */
#include "algorithm/velmora_gpu_image.h"
#include "algorithm/velmora_gpu_session.h"

#include <stddef.h>

/* Records in constants what a C compiler makes of the public headers: struct sizes and field
   offsets, enumerator values, and function addresses under pointer types written out by hand. At
   file scope a const object has external linkage in C, so other translation units can read these
   and set them beside their own values. Nothing runs here. Array entries carry no labels, so a
   reader finds them by index and a reordering has to be made on both sides. */
const size_t velmora_test_c_image_layout[] = {
    sizeof(GuideFilterGpuImage),  offsetof(GuideFilterGpuImage, data),
    offsetof(GuideFilterGpuImage, width), offsetof(GuideFilterGpuImage, height),
    offsetof(GuideFilterGpuImage, rowStride), offsetof(GuideFilterGpuImage, pixelFormat),
    sizeof(GuideFilterGpuOptions), offsetof(GuideFilterGpuOptions, structSize),
    offsetof(GuideFilterGpuOptions, eps), offsetof(GuideFilterGpuOptions, model),
    offsetof(GuideFilterGpuOptions, radius), offsetof(GuideFilterGpuOptions, gridCell),
    offsetof(GuideFilterGpuOptions, gridBins), offsetof(GuideFilterGpuOptions, smoothness),
};
/* Enumerators are of type int in C, so no cast is needed. Index 0 is RGB8 and index 7 is R32F; a
   new format goes last if those positions are to hold. */
const int velmora_test_c_formats[] = {GUIDE_FILTER_GPU_RGB8, GUIDE_FILTER_GPU_RGBA8,
                                      GUIDE_FILTER_GPU_BGRA8, GUIDE_FILTER_GPU_YUV420,
                                      GUIDE_FILTER_GPU_R8, GUIDE_FILTER_GPU_R16,
                                      GUIDE_FILTER_GPU_R16F, GUIDE_FILTER_GPU_R32F};
const int velmora_test_c_models[] = {GUIDE_FILTER_GPU_MODEL_PER_CHANNEL,
                                     GUIDE_FILTER_GPU_MODEL_COLOR,
                                     GUIDE_FILTER_GPU_MODEL_BILATERAL_GRID};

/* Every function of the interface, as C declares it. */
int (*const velmora_test_c_filter_ex)(const GuideFilterGpuImage*, const GuideFilterGpuImage*,
                                      const GuideFilterGpuImage*,
                                      const GuideFilterGpuOptions*) = guideFilterGpuEx;
/* The initializer makes the compiler compare the header's parameter list with this one, so a
   changed parameter type is diagnosed here. It also needs the function's address, so the link
   fails unless the symbol is defined under its plain C name. */
int (*const velmora_test_c_session_ex)(GuideFilterGpuSession*, const GuideFilterGpuImage*,
                                       const GuideFilterGpuImage*, const GuideFilterGpuImage*,
                                       const GuideFilterGpuOptions*) =
    guideFilterGpuSessionProcessEx;
int (*const velmora_test_c_frame_ex)(const GuideFilterGpuFrame*, const GuideFilterGpuFrame*,
                                     const GuideFilterGpuFrame*,
                                     const GuideFilterGpuOptions*) = guideFilterGpuFrameEx;
int (*const velmora_test_c_session_frame)(GuideFilterGpuSession*, const GuideFilterGpuFrame*,
                                          const GuideFilterGpuFrame*, const GuideFilterGpuFrame*,
                                          const GuideFilterGpuOptions*) =
    guideFilterGpuSessionProcessFrame;
/* Two structs share this list: entries 0 to 2 are offsets within GuideFilterGpuFrame, entry 3 is
   an offset within GuideFilterGpuPlane. Neither size is recorded. */
const size_t velmora_test_c_frame_fields[] = {
    offsetof(GuideFilterGpuFrame, planes), offsetof(GuideFilterGpuFrame, colorSpace),
    offsetof(GuideFilterGpuFrame, range), offsetof(GuideFilterGpuPlane, pixelStride),
};
const int velmora_test_c_frame_enums[] = {
    GUIDE_FILTER_GPU_COLOR_SPACE_BT601, GUIDE_FILTER_GPU_COLOR_SPACE_BT709,
    GUIDE_FILTER_GPU_COLOR_SPACE_BT2020, GUIDE_FILTER_GPU_RANGE_LIMITED,
    GUIDE_FILTER_GPU_RANGE_FULL};
const char* (*const velmora_test_c_last_error)(void) = guideFilterGpuLastError;

/* The texture frames of the session header, and the Android header (empty
 * off Android), as C declares them. */
#include "algorithm/velmora_gpu_android.h"

const size_t velmora_test_c_texture_layout[] = {
    sizeof(GuideFilterGpuTexture), offsetof(GuideFilterGpuTexture, texture),
    offsetof(GuideFilterGpuTexture, eglImage), offsetof(GuideFilterGpuTexture, width),
    offsetof(GuideFilterGpuTexture, height),
};
/* The session comes back through the first parameter, hence the double pointer. The other two are
   both void*, so this type check cannot notice them changing places. */
int (*const velmora_test_c_create_shared)(GuideFilterGpuSession**, void*, void*) =
    guideFilterGpuSessionCreateShared;
int (*const velmora_test_c_process_textures)(GuideFilterGpuSession*, const GuideFilterGpuTexture*,
                                             const GuideFilterGpuTexture*,
                                             const GuideFilterGpuTexture*,
                                             const GuideFilterGpuOptions*) =
    guideFilterGpuSessionProcessTextures;
int (*const velmora_test_c_forget_image)(GuideFilterGpuSession*, void*) =
    guideFilterGpuSessionForgetImage;
const size_t velmora_test_c_external_layout[] = {
    sizeof(GuideFilterGpuExternalTexture), offsetof(GuideFilterGpuExternalTexture, structSize),
    offsetof(GuideFilterGpuExternalTexture, texture), offsetof(GuideFilterGpuExternalTexture, eglImage),
    offsetof(GuideFilterGpuExternalTexture, width), offsetof(GuideFilterGpuExternalTexture, height),
    offsetof(GuideFilterGpuExternalTexture, transform),
};
/* Only the first of the three textures is external; the other two are plain GuideFilterGpuTexture,
   as all three are in velmora_test_c_process_textures. The pointer types are incompatible, so
   mixing them up is diagnosed. */
int (*const velmora_test_c_process_external)(GuideFilterGpuSession*,
                                             const GuideFilterGpuExternalTexture*,
                                             const GuideFilterGpuTexture*,
                                             const GuideFilterGpuTexture*,
                                             const GuideFilterGpuOptions*) =
    guideFilterGpuSessionProcessExternal;

/* The log level, as C declares it. */
#include "algorithm/velmora_gpu_log.h"

/* The setter returns void, so unlike the int-returning calls above it reports no status. */
void (*const velmora_test_c_set_log_level)(int) = guideFilterGpuSetLogLevel;
int (*const velmora_test_c_get_log_level)(void) = guideFilterGpuGetLogLevel;
const int velmora_test_c_log_levels[] = {GUIDE_FILTER_GPU_LOG_DEBUG, GUIDE_FILTER_GPU_LOG_WARN,
                                         GUIDE_FILTER_GPU_LOG_ERROR, GUIDE_FILTER_GPU_LOG_OFF};
