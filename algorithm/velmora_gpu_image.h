#ifndef VELMORA_GPU_IMAGE_H
#define VELMORA_GPU_IMAGE_H

/* The extended C interface: images with an explicit row stride and pixel
 * format, a chosen eps, any guide size up to the GL limits, and a status and
 * a text that say why a call failed. Plain C (C99) and C++. */

#include "algorithm/velmora_status.h"
#include "common/velmora_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Pixel formats, 8 bits a channel, channels in the order of the name. Alpha
 * never enters the filter. YUV420: Android's flexible YUV 4:2:0 frame
 * (YUV_420_888) of GuideFilterGpuFrame: planes[0] Y (pixelStride 0 or 1),
 * planes[1] U and planes[2] V at half the width and height, rounded up, with
 * the same rowStride and pixelStride: 1 planar (I420: U then V; YV12: V then
 * U, by the pointers) or 2 interleaved (NV12: V = U + 1; NV21: U = V + 1);
 * colorSpace and range say how its codes map to RGB. */
enum { GUIDE_FILTER_GPU_RGB8 = 0, GUIDE_FILTER_GPU_RGBA8 = 1, GUIDE_FILTER_GPU_BGRA8 = 2,
       GUIDE_FILTER_GPU_YUV420 = 3 };
/* One channel: a map (mask, matte, depth) as guide and output, or a grey,
 * infrared or luma plane as input. R16 is unsigned 16-bit in the machine's
 * byte order, R16F a half float. The output has as many channels as the
 * guide. Floats are not clamped (a depth in metres stays in metres); R8 and
 * R16 outputs are clamped and rounded. */
enum {
    GUIDE_FILTER_GPU_R8 = 4,
    GUIDE_FILTER_GPU_R16 = 5,
    GUIDE_FILTER_GPU_R16F = 6,
    GUIDE_FILTER_GPU_R32F = 7
};

typedef struct GuideFilterGpuImage {
    void* data;      /* first row first; input and guide are only read */
    int width;
    int height;
    int rowStride;   /* bytes from one row to the next, >= width * bytes per pixel */
    int pixelFormat; /* one of the GUIDE_FILTER_GPU_* formats */
} GuideFilterGpuImage;

/* A frame of any format: its planes, each a pointer, a row stride and a
 * pixel stride. GuideFilterGpuImage is the one-plane frame of the packed
 * formats. */
typedef struct GuideFilterGpuPlane {
    void* data;
    int rowStride;    /* bytes from one row to the next */
    int pixelStride;  /* bytes from one pixel to the next in a row; 0: the format's own */
} GuideFilterGpuPlane;

enum { GUIDE_FILTER_GPU_COLOR_SPACE_BT601 = 0, GUIDE_FILTER_GPU_COLOR_SPACE_BT709 = 1,
       GUIDE_FILTER_GPU_COLOR_SPACE_BT2020 = 2 };
enum { GUIDE_FILTER_GPU_RANGE_LIMITED = 0, GUIDE_FILTER_GPU_RANGE_FULL = 1 };

typedef struct GuideFilterGpuFrame {
    int structSize;   /* sizeof(GuideFilterGpuFrame): later fields can be added */
    int width;
    int height;
    int pixelFormat;  /* GUIDE_FILTER_GPU_* */
    GuideFilterGpuPlane planes[3];  /* packed formats use planes[0] only */
    int colorSpace;   /* YUV formats: GUIDE_FILTER_GPU_COLOR_SPACE_* */
    int range;        /* YUV formats: GUIDE_FILTER_GPU_RANGE_* */
} GuideFilterGpuFrame;

/* How each output channel is fitted from the input scale at the guide's
 * size: PER_CHANNEL over a box from the same input channel only
 * (guideFilterGpu's filter); COLOR over a box from all three input channels
 * (out = A * input + b with a 3x3 A), which carries the looks that mix
 * channels: black and white, saturation, hue, film looks; BILATERAL_GRID by
 * a grid over x, y and luminance whose vertices hold 3x4 affine colour
 * transforms, fitted with smoothness terms and sliced at every pixel's
 * position and luminance, which also carries tone curves piecewise. */
enum {
    GUIDE_FILTER_GPU_MODEL_PER_CHANNEL = 0,
    GUIDE_FILTER_GPU_MODEL_COLOR = 1,
    GUIDE_FILTER_GPU_MODEL_BILATERAL_GRID = 2
};

typedef struct GuideFilterGpuOptions {
    int structSize; /* sizeof(GuideFilterGpuOptions): later fields can be added */
    float eps;      /* regularisation in 8-bit steps squared, as guideFilterGpu uses;
                       0: guideFilterGpu's value on this GPU (always 1 for COLOR);
                       COLOR takes 0 or 0.01 and more (its statistics are 32-bit) */
    int model;   /* GUIDE_FILTER_GPU_MODEL_*; PER_CHANNEL when structSize stops before it */
    int radius;  /* 0: the model's default window; 1..32: a (2r+1)x(2r+1) box at the guide's size */
    /* Read by BILATERAL_GRID only (which reads neither eps nor radius); 0
       when structSize stops before them. */
    int gridCell;      /* bilateral grid: cell side in guide pixels, 0: 16; 4..64 */
    int gridBins;      /* bilateral grid: luminance bins, 0: 8; 4..32 */
    float smoothness;  /* bilateral grid: weight of the x, y smoothness, 0: 1; > 0 */
} GuideFilterGpuOptions;

/* Declared here and in velmora_gpu_session.h; C99 refuses a repeated typedef. */
#ifndef VELMORA_GPU_SESSION_TYPEDEF
#define VELMORA_GPU_SESSION_TYPEDEF
typedef struct GuideFilterGpuSession GuideFilterGpuSession;
#endif

/* Filters `input` with the `guide` into `output` (the input's size), on the
 * GPU of a context of its own. The guide is usually smaller in both axes (the
 * input is area-downscaled to its size); it may have any size guideFilterGpu
 * takes: one that is not smaller in both axes (wider, taller or larger than
 * the input) is met by a bilinear copy of the input at the guide's size, as
 * in guideFilterGpu, with the same bytes. Formats may differ between the three
 * images; a four-channel output gets the input's alpha when the input has
 * one, else 255. `options` may be NULL (the defaults).
 * Returns 0, GUIDE_FILTER_GPU_INVALID_ARGUMENT (-16) for a refused argument
 * (nothing else was done), the EGL layer's -4 ... -10 when no context could
 * be made, or GUIDE_FILTER_GPU_PIPELINE_FAILED (-11). After a failure the
 * output keeps its contents. Its context comes and goes as guideFilterGpu's
 * does, and sessions (velmora_gpu_session.h) may be open meanwhile. */
VELMORA_API int guideFilterGpuEx(const GuideFilterGpuImage* input, const GuideFilterGpuImage* guide,
                                 const GuideFilterGpuImage* output,
                                 const GuideFilterGpuOptions* options);

/* The same on a session (velmora_gpu_session.h), with its caches; adds the
 * session statuses -14 and -15. */
VELMORA_API int guideFilterGpuSessionProcessEx(GuideFilterGpuSession* session,
                                               const GuideFilterGpuImage* input,
                                               const GuideFilterGpuImage* guide,
                                               const GuideFilterGpuImage* output,
                                               const GuideFilterGpuOptions* options);

/* guideFilterGpuEx and guideFilterGpuSessionProcessEx for frames: the same
 * rules and the same bytes for the same pixels. Refused besides with -16 and
 * a text: a structSize below the fields the call reads (through planes; for
 * YUV formats through range), a pixelStride other than 0 or the format's own
 * for packed formats, a non-null planes[1].data or planes[2].data for a packed
 * format. colorSpace and range are read only for YUV formats. */
VELMORA_API int guideFilterGpuFrameEx(const GuideFilterGpuFrame* input,
    const GuideFilterGpuFrame* guide, const GuideFilterGpuFrame* output,
    const GuideFilterGpuOptions* options);
VELMORA_API int guideFilterGpuSessionProcessFrame(GuideFilterGpuSession* session,
    const GuideFilterGpuFrame* input, const GuideFilterGpuFrame* guide,
    const GuideFilterGpuFrame* output, const GuideFilterGpuOptions* options);

/* The calling thread's text of its last failure, naming the argument or the
 * step; "" after a success. Owned by the library, valid until the thread's
 * next call. */
VELMORA_API const char* guideFilterGpuLastError(void);

#ifdef __cplusplus
}
#endif

#endif /* VELMORA_GPU_IMAGE_H */
