#pragma once

#include <functional>
#include <memory>

#include "algorithm/velmora_gpu_image.h"
#include "algorithm/velmora_gpu_session.h"
#include "algorithm/velmora_guide_filter.h"
#include "algorithm/velmora_status.h"
#include "common/velmora_export.h"

namespace velmora {
namespace guide_pipeline {
struct ImageRequest;
}

// The GPU guided filter for a stream of frames: one OpenGL ES context, the quad
// geometry and the filter's programs are set up once by open() and kept; the
// downscale programs and weight tables of the last few size pairs are cached,
// and the textures are reused while the sizes stay the same. Each frame gives
// the same bytes as guideFilterGpu with the same request.
//
// A session belongs to the thread that opened it; calls from any other thread
// return kGuideFilterSessionWrongThread with an error record and touch neither
// EGL nor GL. Any number of sessions may be open in a process, on any threads,
// each with a context of its own (no GL object is shared), and guideFilterGpu
// may run meanwhile: the EGL display is shared and terminated only by the
// library's last user of a display the library initialised.
//
// Every call binds the session's context for its own duration and gives the
// calling thread back the display, context and surfaces it had current, on
// success and on failure: the session's context is never left current.
//
// When the owner thread ends without closing the session, the session becomes
// an orphan: it can no longer filter, and close() (or the destructor) on any
// thread frees everything.
class VELMORA_API CGuideFilterSession {
public:
    CGuideFilterSession();
    // Closes the session when it is still open and closable here (see close()).
    // On another thread while the owner thread runs it frees nothing at once:
    // the context and its GL objects stay until the owner thread ends, which
    // frees them. Other sessions are not affected.
    ~CGuideFilterSession();
    CGuideFilterSession(const CGuideFilterSession&) = delete;
    CGuideFilterSession& operator=(const CGuideFilterSession&) = delete;

    // Creates the context on the calling thread and builds the quad programs.
    // 0, or -11 (no context, a program does not build, already open).
    int open();
    // The same on the host's initialised EGL display (never initialised or
    // terminated by the session), with a context that shares objects with
    // `eglShareContext`: 0, -16 for a null, uninitialised or foreign
    // display or context (recorded, nothing made), or -11.
    int openShared(void* eglDisplay, void* eglShareContext);
    // Filters one request (the layout rules of guideFilterGpu): 0 with the
    // result in info.output, -11 when filtering failed (output untouched, except
    // when the read-back fails part way: the rows read until then hold the
    // frame's result), or
    // kGuideFilterSessionWrongThread (another thread, or the owner has ended).
    int process(const SGuideFilterInfo& info);
    // Filters one frame of images with their own strides and formats
    // (guideFilterGpuEx's rules), with the same caches: 0, -16 for a refused
    // argument (before any GL work), -11, or kGuideFilterSessionWrongThread.
    int processEx(const GuideFilterGpuImage* input, const GuideFilterGpuImage* guide,
                  const GuideFilterGpuImage* output, const GuideFilterGpuOptions* options);
    // The same for frames of planes (guideFilterGpuSessionProcessFrame's rules).
    int processFrame(const GuideFilterGpuFrame* input, const GuideFilterGpuFrame* guide,
                     const GuideFilterGpuFrame* output, const GuideFilterGpuOptions* options);
    // Filters the host's textures or EGL images on the GPU under the rules of
    // guideFilterGpuSessionProcessTextures (velmora_gpu_session.h): 0, -16 for
    // a refused argument (nothing drawn), -11, or kGuideFilterSessionWrongThread.
    int processTextures(const GuideFilterGpuTexture* input, const GuideFilterGpuTexture* guide,
                        const GuideFilterGpuTexture* output, const GuideFilterGpuOptions* options);
    // Filters a camera's external texture under the rules of
    // guideFilterGpuSessionProcessExternal (velmora_gpu_session.h): 0, -16,
    // -11, or kGuideFilterSessionWrongThread.
    int processExternal(const GuideFilterGpuExternalTexture* input,
                        const GuideFilterGpuTexture* guide, const GuideFilterGpuTexture* output,
                        const GuideFilterGpuOptions* options);
    // Deletes the session's binding of an EGL image: 0 or kGuideFilterSessionWrongThread.
    int forgetImage(void* eglImage);
    // The eps that guideFilterGpu uses on this session's GPU (30 on Arm, else 1).
    float defaultEps() const;
    // Deletes every GL object and the context: 0 (also when not open), or
    // kGuideFilterSessionWrongThread when called off the owner thread while that
    // thread runs (nothing is freed; the session stays open for its owner). An
    // orphan is closed from any thread.
    int close();
    bool isOpen() const;
    // True on the thread that opened the session while it is open and not an orphan.
    bool isOwnerThread() const;
    // True when close() would free the session from this thread (also when not open).
    bool isClosableHere() const;

    struct State;  // defined by the library

private:
    // 0 when open and on the owner's thread; else the refusal, recorded.
    int checkFrameCall() const;
    int openOn(void* hostDisplay, void* shareContext);
    // A frame of memory images: `makeRequest` checks the arguments before any
    // GL work, then the session's pipeline filters them.
    int processRequest(const char* entry,
                       const std::function<int(guide_pipeline::ImageRequest*)>& makeRequest);
    // Runs `frame` in the session's context and restores the caller's binding.
    int inOwnContext(const std::function<int()>& frame);

    std::unique_ptr<State> state;
};

}  // namespace velmora
