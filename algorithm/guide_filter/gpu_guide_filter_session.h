#pragma once

#include <memory>

#include "algorithm/velmora_gpu_image.h"
#include "algorithm/velmora_guide_filter.h"
#include "algorithm/velmora_status.h"
#include "common/velmora_export.h"

namespace velmora {

// Status of a session call made on a thread other than the one that opened it.
constexpr int kGuideFilterSessionWrongThread = GUIDE_FILTER_GPU_SESSION_WRONG_THREAD;

// The GPU guided filter for a stream of frames: one OpenGL ES context, the quad
// geometry and the filter's programs are set up once by open() and kept; the
// downscale programs and weight tables of the last few size pairs are cached,
// and the textures are reused while the sizes stay the same. Each frame gives
// the same bytes as guideFilterGpu with the same request.
//
// A session belongs to the thread that opened it: its context is current there.
// Calls from any other thread return kGuideFilterSessionWrongThread with an
// error record and touch neither EGL nor GL.
//
// Every runtime terminates the process's one default EGL display when it is
// released, and that takes every other context along. So one session may be
// open in a process at a time (a second open() fails), and guideFilterGpu must
// not run while it is open; if it does, the session's next frames fail with -11
// and the session must be closed and opened again.
class VELMORA_API CGuideFilterSession {
public:
    CGuideFilterSession();
    // Closes the session when it is still open. On another thread it can free
    // nothing: the context and GL objects stay (and count as the open session).
    ~CGuideFilterSession();
    CGuideFilterSession(const CGuideFilterSession&) = delete;
    CGuideFilterSession& operator=(const CGuideFilterSession&) = delete;

    // Creates the context on the calling thread and builds the quad programs.
    // 0, or -11 (no context, a program does not build, this or another session
    // of the process is open).
    int open();
    // Filters one request (the layout rules of guideFilterGpu): 0 with the
    // result in info.output, -11 when filtering failed (output untouched), or
    // kGuideFilterSessionWrongThread. Makes the session's context current
    // again when the host bound another one in between, and leaves it current.
    int process(const SGuideFilterInfo& info);
    // Filters one frame of images with their own strides and formats
    // (guideFilterGpuEx's rules), with the same caches: 0, -16 for a refused
    // argument (before any GL work), -11, or kGuideFilterSessionWrongThread.
    int processEx(const GuideFilterGpuImage* input, const GuideFilterGpuImage* guide,
                  const GuideFilterGpuImage* output, const GuideFilterGpuOptions* options);
    // The eps that guideFilterGpu uses on this session's GPU (30 on Arm, else 1).
    float defaultEps() const;
    // Deletes every GL object and the context: 0 (also when not open), or
    // kGuideFilterSessionWrongThread (the session stays open for its owner).
    int close();
    bool isOpen() const;
    // True on the thread that opened the session (false when it is not open).
    bool isOwnerThread() const;

    struct State;  // defined by the library

private:
    // 0 when open and on the owner's thread; else the refusal, recorded.
    int checkFrameCall() const;

    std::unique_ptr<State> state;
};

}  // namespace velmora
