/*
 * Drives one library session through the function table in api_: prepare comes first, then run,
 * then outputRgb. For memory frames prepare leaves textures_ null, and runFrame and outputRgb
 * branch on that pointer. The session survives later prepare calls while the textures are
 * replaced, so texture frames of a new workload need prepare again.
 */
#include "bench/session_frames.h"

#include <chrono>
#include <ctime>

#include "bench/host_textures.h"

namespace velmora_bench {
namespace {

using Clock = std::chrono::steady_clock;

double processCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    // 2 s and 500,000,000 ns give 2000 + 500 = 2500 ms.
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Holds the caller's pointer without copying, so the buffer must outlive the library call.
GuideFilterGpuImage rgbImage(unsigned char* data, int width, int height, size_t pitch) {
    return {data, width, height, static_cast<int>(pitch), GUIDE_FILTER_GPU_RGB8};
}

}  // namespace

std::string frameStreamName(const FrameStream& stream) {
    std::string name = stream.kind == FrameKind::kMemory ? "RGB8 " : "textures ";
    // A model that is neither colour nor bilateral grid is named per-channel.
    name += stream.model == GUIDE_FILTER_GPU_MODEL_COLOR            ? "colour"
            : stream.model == GUIDE_FILTER_GPU_MODEL_BILATERAL_GRID ? "bilateral grid"
                                                                    : "per-channel";
    // Radius 8 on colour textures gives "textures colour r8"; radius 0 adds nothing.
    if (stream.radius > 0) name += " r" + std::to_string(stream.radius);
    return name;
}

struct SessionFrames::Textures {
    HostTextures host;
    GuideFilterGpuTexture input{}, guide{}, output{};
};

// The options are filled by position, so they depend on the field order of GuideFilterGpuOptions.
// No session opens here; prepare reports that failure.
SessionFrames::SessionFrames(const LibraryApi& api, const FrameStream& stream)
    : api_(api), stream_(stream), options_{sizeof(GuideFilterGpuOptions), 0.0f, stream.model, stream.radius, 0, 0, 0.0f} {}

SessionFrames::~SessionFrames() {
    // Members are destroyed after this body, so without the reset the textures would outlive the
    // session.
    textures_.reset();
    if (session_ != nullptr) api_.destroy(session_);
}

bool SessionFrames::prepare(const Workload& w, std::string& error) {
    const bool textures = stream_.kind == FrameKind::kTextures;
    // Checked before any session is created, so a failure leaves session_ unchanged.
    if (textures && !benchHost().up()) {
        error = "no host context";
        return false;
    }
    if (session_ == nullptr) {
        const int status = textures ? api_.createShared(&session_, benchHost().display, benchHost().context)
                                    : api_.create(&session_);
        if (status != 0) {
            error = std::string("session: ") + api_.lastError();
            return false;
        }
    }
    if (!textures) return true;
    // The assignment destroys the previous workload's Textures before make fills the new one.
    textures_ = std::make_unique<Textures>();
    textures_->host.make(w);
    textures_->input = {textures_->host.input, nullptr, w.srcWidth, w.srcHeight};
    textures_->guide = {textures_->host.guide, nullptr, w.smallWidth, w.smallHeight};
    textures_->output = {textures_->host.output, nullptr, w.srcWidth, w.srcHeight};
    return true;
}

bool SessionFrames::runFrame(Workload& w) {
    if (textures_)
        return api_.processTextures(session_, &textures_->input, &textures_->guide, &textures_->output, &options_) == 0;
    const GuideFilterGpuImage input = rgbImage(w.input.data(), w.srcWidth, w.srcHeight, w.rowPitch);
    const GuideFilterGpuImage guide = rgbImage(w.guide.data(), w.smallWidth, w.smallHeight, w.guidePitch);
    const GuideFilterGpuImage output = rgbImage(w.output.data(), w.srcWidth, w.srcHeight, w.rowPitch);
    return api_.processEx(session_, &input, &guide, &output, &options_) == 0;
}

// The times are totals for the run, not per frame: 5 frames of 8 ms give about 40. On failure
// `times` is left untouched.
bool SessionFrames::run(Workload& w, int frames, FrameTimes& times, std::string& error) {
    const double cpuStart = processCpuMs();
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < frames; ++i)
        if (!runFrame(w)) {
            error = frameStreamName(stream_) + ": " + api_.lastError();
            return false;
        }
    times.wallMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    times.cpuMs = processCpuMs() - cpuStart;
    return true;
}

void SessionFrames::outputRgb(const Workload& w, std::vector<unsigned char>& rgb) const {
    if (textures_) textures_->host.outputRgb(rgb, w.rowPitch);
    else rgb = w.output;
}

}  // namespace velmora_bench
