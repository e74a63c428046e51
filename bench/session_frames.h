#pragma once

// Session frames of one kind and model, timed on the thread that makes them,
// through a table of the library's C entry points: those linked into
// velmora-bench, or those of another build of the library loaded by the
// baseline server in a process of its own.

#include <memory>
#include <string>
#include <vector>

#include "algorithm/velmora_gpu_image.h"
#include "algorithm/velmora_gpu_session.h"
#include "bench/bench_peers.h"

namespace velmora_bench {

// The entry points a session frame uses.
struct LibraryApi {
    decltype(&guideFilterGpuSessionCreate) create = nullptr;
    decltype(&guideFilterGpuSessionCreateShared) createShared = nullptr;
    decltype(&guideFilterGpuSessionProcessEx) processEx = nullptr;
    decltype(&guideFilterGpuSessionProcessTextures) processTextures = nullptr;
    decltype(&guideFilterGpuSessionDestroy) destroy = nullptr;
    decltype(&guideFilterGpuLastError) lastError = nullptr;
};

// RGB8 rows from memory, or the host's RGBA8 textures.
enum class FrameKind { kMemory, kTextures };

// What a stream of session frames is: where its images are, and the model.
struct FrameStream {
    FrameKind kind = FrameKind::kMemory;
    int model = GUIDE_FILTER_GPU_MODEL_PER_CHANNEL;
    int radius = 0;  // the model's default window
};

// "RGB8 per-channel", "textures colour", ...
std::string frameStreamName(const FrameStream& stream);

// Wall and CPU time (the whole process: llvmpipe's threads work for the
// frame) of a run of frames, in milliseconds.
struct FrameTimes {
    double wallMs = 0, cpuMs = 0;
};

// One session kept open across runs and workloads, its frames of `stream`.
class SessionFrames {
public:
    SessionFrames(const LibraryApi& api, const FrameStream& stream);
    ~SessionFrames();
    SessionFrames(const SessionFrames&) = delete;
    SessionFrames& operator=(const SessionFrames&) = delete;
    // Opens the session (once) and makes the workload's host textures for
    // texture frames.
    bool prepare(const Workload& w, std::string& error);
    bool run(Workload& w, int frames, FrameTimes& times, std::string& error);
    // The last frame's RGB at the workload's row pitch, read outside the times.
    void outputRgb(const Workload& w, std::vector<unsigned char>& rgb) const;

private:
    struct Textures;
    bool runFrame(Workload& w);

    LibraryApi api_;
    FrameStream stream_;
    GuideFilterGpuOptions options_;
    GuideFilterGpuSession* session_ = nullptr;
    std::unique_ptr<Textures> textures_;
};

}  // namespace velmora_bench
