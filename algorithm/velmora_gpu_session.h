#pragma once

#include "algorithm/velmora_gpu_image.h"
#include "algorithm/velmora_status.h"
#include "common/velmora_export.h"

#ifdef __cplusplus
extern "C" {
#endif

// A guided-filter session: set up once, then filter frame after frame without
// paying for a new EGL context and new programs each time. Each frame gives
// guideFilterGpu's bytes with the same arguments to within 1 step, on at most
// 0.5 % of the values (its passes fetch the coefficients at texel centres);
// where the guide has nothing to do with a hard-edged input the coefficients
// are extreme and up to 3 steps, on at most 0.01 % of the values.
//
// A session belongs to the thread that created it. Status codes
// (velmora_status.h): 0 success, GUIDE_FILTER_GPU_PIPELINE_FAILED (-11) the
// filter (or the set-up) failed, and the two session codes below.
//
// Any number of sessions may exist in a process, on any threads, each with an
// EGL context of its own, and guideFilterGpu may run while they do. Each call
// binds the session's context only for its own duration and then makes the
// calling thread's previous display, context and surfaces current again, on
// success and on failure. The library never terminates a display the host
// initialised.
//
// A session whose thread ended without destroying it can no longer process;
// destroying it from any thread frees everything.
#ifndef VELMORA_GPU_SESSION_TYPEDEF
#define VELMORA_GPU_SESSION_TYPEDEF
typedef struct GuideFilterGpuSession GuideFilterGpuSession;
#endif

// GUIDE_FILTER_GPU_SESSION_WRONG_THREAD (velmora_status.h): the call came from
// a thread other than the session's; nothing was done.
// GUIDE_FILTER_GPU_SESSION_BAD_HANDLE: the handle is null, already destroyed or
// was never created here.

// Creates the context on the calling thread and builds the programs; writes
// the handle to *session on success (0) and null otherwise (-11, or
// GUIDE_FILTER_GPU_SESSION_BAD_HANDLE when session is null).
VELMORA_API int guideFilterGpuSessionCreate(GuideFilterGpuSession** session);

// Filters one frame; the arguments and buffer layout are those of
// guideFilterGpu (heights before widths). After a failure the output keeps
// its previous contents.
VELMORA_API int guideFilterGpuSessionProcess(GuideFilterGpuSession* session,
                                             const unsigned char* input,
                                             const unsigned char* guide, unsigned char* output,
                                             int srcHeight, int srcWidth, int smallHeight,
                                             int smallWidth);

// Deletes every GL object and the context, then the handle (0). From another
// thread while the creating thread runs: GUIDE_FILTER_GPU_SESSION_WRONG_THREAD,
// nothing is freed and the session stays usable. Once the creating thread has
// ended, any thread may destroy it.
VELMORA_API int guideFilterGpuSessionDestroy(GuideFilterGpuSession* session);

// --- Frames that stay on the GPU --------------------------------------------
//
// A frame the host holds on the GPU: a GL_TEXTURE_2D name, or an EGL image.
typedef struct GuideFilterGpuTexture {
    unsigned int texture;  /* GL_TEXTURE_2D name in the session's share group, or 0 */
    void* eglImage;        /* an EGLImageKHR, used when texture is 0 */
    int width;
    int height;
} GuideFilterGpuTexture;

// A session whose context shares objects with the host's context on the host's
// display (an EGLDisplay and an EGLContext), so that guideFilterGpuSessionProcessTextures
// takes the host's texture names. The display must be initialised; the library
// neither initialises nor terminates it. 0, GUIDE_FILTER_GPU_SESSION_BAD_HANDLE
// when session is null, GUIDE_FILTER_GPU_INVALID_ARGUMENT (-16) when the display
// or context is null, the display is not initialised or the context is not one
// of its OpenGL ES contexts, or -11 when no sharing context could be made (the
// reason in guideFilterGpuLastError).
VELMORA_API int guideFilterGpuSessionCreateShared(GuideFilterGpuSession** session,
                                                  void* eglDisplay, void* eglShareContext);

// Filters the host's input with its guide into its output, on the GPU: nothing
// goes through CPU memory. The RGB result is byte for byte what
// guideFilterGpuSessionProcessEx writes for the same pixel values and options
// (options may be NULL).
//
// Input and guide: level 0 of a GL_TEXTURE_2D of 8-bit unsigned normalised RGB
// or RGBA (GL_RGB8, GL_RGBA8, or GL_RGB / GL_RGBA of GL_UNSIGNED_BYTE), or an
// EGL image of such pixels; only read, alpha ignored. The guide is at most the
// input's size in each axis. Output: an RGBA8 texture or image of the input's
// size, drawn whole with alpha 255; it is neither the input nor the guide.
// Each width and height must be the texture's own. The library never changes
// a host texture's parameters (it samples through a sampler object of its own
// with linear filtering, clamped to the edge; the texture's own base level and
// swizzle still apply), never writes the input or guide, and leaves none of
// them bound in its context after the call.
//
// Texture names are looked up in the session's share group, so they need a
// session made by guideFilterGpuSessionCreateShared (any other session refuses
// them); EGL images work in any session on the image's display (a session of
// guideFilterGpuSessionCreate uses the library's own display: the default one,
// or where that does not initialise the headless one taken instead, which the
// Python module's gpu_info and velmora-info name). Pass only live images
// of that display: the library refuses what the driver refuses, and some
// drivers (Mesa's software one) check no image handle at all.
//
// Synchronisation: before the call the host has finished its writes to the
// input and guide (glFinish, or a fence it waited on, for writes from another
// context or thread). When the call returns 0, the GPU has finished the output
// and the host sees it in any context after binding the texture again. The
// host does not read or write the output during the call.
//
// EGL images: the session binds each image to a texture of its own context on
// first use and keeps that binding for later frames, keyed by the handle. That
// texture keeps the image's memory alive, and a destroyed image's handle value
// may come back for a new image. So the host calls
// guideFilterGpuSessionForgetImage before it destroys an image it passed (or at
// least before it passes a handle again after destroying one); destroying the
// session forgets every image. At most 32 bindings are kept; the least
// recently used one goes first.
//
// 0; GUIDE_FILTER_GPU_INVALID_ARGUMENT (-16) for a refused argument (a null
// pointer, no texture and no image, a name that is no texture of the share
// group or a name given to a session that shares nothing, a texture that is not
// GL_TEXTURE_2D, another format, sizes that differ from the texture's or break
// the rules above, an image the driver refuses), with the reason in guideFilterGpuLastError and nothing
// drawn; -11 when the filter failed (the output may then be partly drawn); the
// session codes -14 and -15.
VELMORA_API int guideFilterGpuSessionProcessTextures(GuideFilterGpuSession* session,
                                                     const GuideFilterGpuTexture* input,
                                                     const GuideFilterGpuTexture* guide,
                                                     const GuideFilterGpuTexture* output,
                                                     const GuideFilterGpuOptions* options);

// --- The camera's texture ---------------------------------------------------
//
// A frame as a camera's SurfaceTexture (or a YUV hardware buffer) gives it: a
// GL_TEXTURE_EXTERNAL_OES texture and the transform the host samples it with.
typedef struct GuideFilterGpuExternalTexture {
    int structSize;        /* sizeof(GuideFilterGpuExternalTexture) */
    unsigned int texture;  /* a GL_TEXTURE_EXTERNAL_OES name in the session's share group, or 0 */
    void* eglImage;        /* an EGLImageKHR bound as an external texture, used when texture is 0 */
    int width;
    int height;
    float transform[16];   /* column-major texture-coordinate transform, as
                              SurfaceTexture.getTransformMatrix gives it; all zeros: identity */
} GuideFilterGpuExternalTexture;

// Filters an external texture, sampled through samplerExternalOES (the driver
// converts a YUV image to RGB), with the host's guide into its output, under
// the rules of guideFilterGpuSessionProcessTextures for the guide, the
// output, the options and synchronisation.
//
// width and height are the size of the frame the transform gives, which is the
// output's size: texel (x, y) of the output is the input sampled (linearly,
// clamped to the edge) at transform * ((x + 0.5) / width, (y + 0.5) / height,
// 0, 1), as a host's quad with texture coordinates (0, 0) to (1, 1) shows the
// camera's picture through that matrix. So a camera texture whose transform
// rotates by 90 degrees has the texture's height as its width; an identity,
// flip or rotation lands every sample on a texel centre. The library cannot
// ask the driver an external texture's size: a wrong size scales the picture.
// The transform must be affine in s and t (its fourth row 0, 0, *, w with w not
// 0) and finite. EGL images work in any session on their display and are kept
// bound, as the texture frames' images are (guideFilterGpuSessionForgetImage).
//
// The fastest route samples the external texture straight in the downscale and
// the combine; it needs an output with immutable RGBA8 storage (glTexStorage2D)
// and an input larger than the guide in both axes. Other frames first copy the
// input into a texture of the session's (one full-size pass more).
//
// 0; GUIDE_FILTER_GPU_INVALID_ARGUMENT (-16) for a refused argument (those of
// the texture frames, a structSize below the record's, a name that is no
// external texture, a transform that is not finite or not affine, a context
// without GL_OES_EGL_image_external_essl3), with the reason in
// guideFilterGpuLastError and nothing drawn; -11 when the filter failed; the
// session codes -14 and -15.
VELMORA_API int guideFilterGpuSessionProcessExternal(GuideFilterGpuSession* session,
                                                     const GuideFilterGpuExternalTexture* input,
                                                     const GuideFilterGpuTexture* guide,
                                                     const GuideFilterGpuTexture* output,
                                                     const GuideFilterGpuOptions* options);

// Drops the session's binding of `eglImage` (nothing when it has none): 0, or
// the session codes -14 and -15.
VELMORA_API int guideFilterGpuSessionForgetImage(GuideFilterGpuSession* session, void* eglImage);

#ifdef __cplusplus
}
#endif
