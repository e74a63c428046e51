/*
 * Measures the library's guided filter one call at a time, through a session over memory images
 * and through a session over host textures, with a pair of memcpys as the lower bound. Each run()
 * reads a steady clock around its calls and fills a Sample; some phases come instead from the
 * library's log messages, which timingLogger parses into file-wide variables. A run clears those
 * variables before its calls and reads them afterwards, so the logger has to be installed first,
 * by prepare() or makeHostImages(), and two peers that use them must not run at once.
 */
#include "bench/bench_peers.h"

#include <android/log.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "algorithm/velmora_gpu_handle.h"
#include "algorithm/velmora_gpu_image.h"
#include "algorithm/velmora_gpu_session.h"
#include "bench/host_textures.h"

namespace velmora_bench {

namespace {

using Clock = std::chrono::steady_clock;

// The double-valued duration keeps fractions of a millisecond, so a phase of 0.3 ms does not
// become 0.
double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// --- guideFilterGpu ----------------------------------------------------------
constexpr const char* kTimingRecord =
    "test velmora config environment time:%lf, guide filter time:%lf, release time:%lf, "
    "total time:%lf";

// `seen` tells a run that logged no record from one whose times were really 0.
struct TimingRecord {
    bool seen = false;
    double config = 0, filter = 0, release = 0;
};
TimingRecord g_record;

// A texture frame's record: time issuing it and waiting on its fence.
constexpr const char* kTextureFrameRecord = "guide filter texture frame time: issue %lf, wait %lf";
double g_textureWaits = 0;  // summed over the frames since it was last cleared
// Counts the parsed records so that a run can check that every frame delivered one.
int g_textureRecords = 0;

// The record formats double as sscanf patterns: a message counts as a record only when all its
// numbers convert, 4 for a call and 2 for a texture frame. The numbers go into locals first, so a
// partial match leaves the globals untouched. Records are tried before the priority test, so they
// are taken at whatever level they arrive; other messages below warning are dropped.
void timingLogger(const struct __android_logger_data* data, const char* message) {
    double total = 0;
    TimingRecord r;
    double issue = 0, wait = 0;
    if (message && std::sscanf(message, kTimingRecord, &r.config, &r.filter, &r.release, &total) == 4) {
        r.seen = true;
        g_record = r;
    } else if (message && std::sscanf(message, kTextureFrameRecord, &issue, &wait) == 2) {
        g_textureWaits += wait;
        ++g_textureRecords;
    } else if (data->priority >= ANDROID_LOG_WARN) {
        std::fprintf(stderr, "library: %s\n", message ? message : "");
    }
}

// The total is taken from the clock here and the phases from the library's own record, so the
// phases need not add up to the total.
class GuideFilterGpuPeer : public Peer {
public:
    std::string name() const override { return "guideFilterGpu"; }
    std::vector<std::string> phaseNames() const override { return {"config", "filter", "release"}; }
    bool prepare(const Workload&, std::string&) override {
        // Lets messages from debug level up reach the logger. Without these two calls no record is
        // parsed and run() reports an error.
        __android_log_set_minimum_priority(ANDROID_LOG_DEBUG);
        __android_log_set_logger(timingLogger);
        return true;
    }
    bool run(Workload& w, Sample& sample, std::string& error) override {
        // Cleared so that a record left by an earlier call cannot pass for this one's.
        g_record = TimingRecord{};
        const Clock::time_point start = Clock::now();
        // Heights go before widths here, for both the full and the small size.
        const int status = guideFilterGpu(w.input.data(), w.guide.data(), w.output.data(), w.srcHeight,
                                          w.srcWidth, w.smallHeight, w.smallWidth);
        sample.total = msSince(start);
        // A call that succeeds without a record fails the run too, since its phases would all read
        // 0.
        if (status != 0 || !g_record.seen) {
            error = "guideFilterGpu returned " + std::to_string(status) +
                    (g_record.seen ? "" : " without a timing record");
            return false;
        }
        sample.phases = {g_record.config, g_record.filter, g_record.release};
        return true;
    }
    bool writesOutput() const override { return true; }
};

// --- guided-filter session ---------------------------------------------------
class SessionPeer : public Peer {
public:
    explicit SessionPeer(int frames) : frames_(frames) {}
    std::string name() const override { return "session"; }
    // Per frame of the stream: the open and close are spread over its frames.
    std::vector<std::string> phaseNames() const override { return {"open", "frames", "close"}; }
    // run() reports times for the whole stream; this count is what turns them into times per
    // frame.
    int framesPerRun() const override { return frames_; }
    bool run(Workload& w, Sample& sample, std::string& error) override {
        const Clock::time_point start = Clock::now();
        GuideFilterGpuSession* session = nullptr;
        int status = guideFilterGpuSessionCreate(&session);
        const double open = msSince(start);
        // The first failing status ends the loop, and a failed create skips it altogether.
        for (int i = 0; status == 0 && i < frames_; ++i)
            status = guideFilterGpuSessionProcess(session, w.input.data(), w.guide.data(), w.output.data(),
                                                  w.srcHeight, w.srcWidth, w.smallHeight, w.smallWidth);
        // Phases are differences on one clock: with 5 ms read after the open, 45 after the loop
        // and 47 at the end, they are 5, 40 and 2, which add up to the total.
        const double frames = msSince(start) - open;
        // The session is destroyed even after a failed frame. A failing destroy becomes -1 only
        // when nothing failed before it, so the first error code is the one reported.
        if (session != nullptr && guideFilterGpuSessionDestroy(session) != 0 && status == 0) status = -1;
        sample.total = msSince(start);
        sample.phases = {open, frames, sample.total - open - frames};
        if (status != 0) error = "session returned " + std::to_string(status);
        return status == 0;
    }
    bool writesOutput() const override { return true; }
    // Compares workload.output as it stands, so it has to be called before another peer writes
    // there.
    bool verify(const Workload& w, std::string& error) override {
        if (w.reference.empty() || withinSessionBound(w.output, w.reference)) return true;
        error = "session output differs from guideFilterGpu's beyond a session's bound";
        return false;
    }

private:
    int frames_;
};

// --- memory floor ----------------------------------------------------------
class MemoryFloorPeer : public Peer {
public:
    std::string name() const override { return "memory floor"; }
    bool prepare(const Workload& w, std::string&) override {
        // Allocated and filled here, which keeps the allocation out of the timed copies.
        staging_.assign(w.input.size(), 0);
        return true;
    }
    // Needs the image size that prepare() saw. It leaves the unfiltered input in workload.output,
    // which is why writesOutput() keeps its default of false.
    bool run(Workload& w, Sample& sample, std::string&) override {
        const Clock::time_point start = Clock::now();
        std::memcpy(staging_.data(), w.input.data(), w.input.size());
        std::memcpy(w.output.data(), staging_.data(), staging_.size());
        sample.total = msSince(start);
        return true;
    }

private:
    std::vector<unsigned char> staging_;
};

// How a texture frame's input is given.
enum class TextureInput { k2d, kExternal, kExternalFlipped };

// A stream of `frames` texture frames through a session that shares the
// host's context (create, the frames, destroy), per frame; with an external
// input, a camera's external texture of the same pixels (identity transform),
// or of the picture upside down with SurfaceTexture's usual matrix, the
// vertical flip, that turns it upright.
class TextureSessionPeer : public Peer {
public:
    TextureSessionPeer(int frames, TextureInput input)
        : frames_(frames), external_(input != TextureInput::k2d), flipped_(input == TextureInput::kExternalFlipped) {}
    // A flipped input is external as well, so flipped_ has to be tested first.
    std::string name() const override {
        return flipped_ ? "session external flipped" : external_ ? "session external" : "session textures";
    }
    // "wait" is summed from the library's records and shown beside "frames"; it is not subtracted
    // from it.
    std::vector<std::string> phaseNames() const override { return {"open", "frames", "close", "wait"}; }
    int framesPerRun() const override { return frames_; }
    bool makeHostImages(const Workload& w, std::string& error) override {
        // This peer has no prepare() of its own, so the logger is installed here.
        __android_log_set_minimum_priority(ANDROID_LOG_DEBUG);
        __android_log_set_logger(timingLogger);
        if (!benchHost().up()) {
            error = "no host context";
            return false;
        }
        // Only the input is turned over, row 0 of a 4-row image taking row 3; the guide stays
        // upright, because the transform applies to the input alone.
        if (flipped_) {
            Workload upsideDown = w;
            for (int y = 0; y < w.srcHeight; ++y)
                std::memcpy(&upsideDown.input[y * w.rowPitch], &w.input[(w.srcHeight - 1 - y) * w.rowPitch], w.rowPitch);
            textures_.make(upsideDown);
        } else {
            textures_.make(w);
        }
        // Built from the input texture, so it has to follow textures_.make().
        if (external_ && !camera_.make(textures_.input)) {
            error = "the host has no external textures";
            return false;
        }
        // These descriptions are filled once and reused by every run, which keeps host set-up out
        // of the measured time.
        input_ = {textures_.input, nullptr, w.srcWidth, w.srcHeight};
        external_input_ = {sizeof(GuideFilterGpuExternalTexture), camera_.texture, nullptr, w.srcWidth, w.srcHeight, {}};
        if (flipped_) {
            // Written column by column, as OpenGL stores matrices: it maps (s, t) to (s, 1 - t),
            // so t = 0.25 samples at 0.75.
            const float verticalFlip[16] = {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 1};
            std::memcpy(external_input_.transform, verticalFlip, sizeof verticalFlip);
        }
        guide_ = {textures_.guide, nullptr, w.smallWidth, w.smallHeight};
        output_ = {textures_.output, nullptr, w.srcWidth, w.srcHeight};
        return true;
    }
    bool run(Workload&, Sample& sample, std::string& error) override {
        // Both are running sums over frames, so each run has to start them from 0.
        g_textureWaits = 0;
        g_textureRecords = 0;
        const Clock::time_point start = Clock::now();
        GuideFilterGpuSession* session = nullptr;
        int status = guideFilterGpuSessionCreateShared(&session, benchHost().display, benchHost().context);
        const double open = msSince(start);
        for (int i = 0; status == 0 && i < frames_; ++i)
            status = external_ ? guideFilterGpuSessionProcessExternal(session, &external_input_, &guide_, &output_, nullptr)
                               : guideFilterGpuSessionProcessTextures(session, &input_, &guide_, &output_, nullptr);
        const double frames = msSince(start) - open;
        if (session != nullptr && guideFilterGpuSessionDestroy(session) != 0 && status == 0) status = -1;
        sample.total = msSince(start);
        sample.phases = {open, frames, sample.total - open - frames, g_textureWaits};
        // A missing record would make the wait sum too small, so the run fails unless there is one
        // per frame. The message can therefore show status 0.
        if (status != 0 || g_textureRecords != frames_) {
            error = name() + " frames returned " + std::to_string(status) + ": " + guideFilterGpuLastError();
            return false;
        }
        return true;
    }
    // The result is in the host's output texture, not in workload.output, so it is checked there.
    bool verify(const Workload& w, std::string& error) override {
        if (w.reference.empty() || textures_.outputMatches(w.reference, w.rowPitch)) return true;
        error = name() + " output differs from guideFilterGpu's beyond a session's bound";
        return false;
    }

private:
    int frames_;
    bool external_, flipped_;
    HostTextures textures_;
    ExternalTexture camera_;
    GuideFilterGpuTexture input_{}, guide_{}, output_{};
    GuideFilterGpuExternalTexture external_input_{};
};

}  // namespace

// Each peer owns its textures, while the host context behind them is shared through benchHost().
std::unique_ptr<Peer> makeTextureSessionPeer(int frames) {
    return std::make_unique<TextureSessionPeer>(frames, TextureInput::k2d);
}
std::unique_ptr<Peer> makeExternalSessionPeer(int frames) {
    return std::make_unique<TextureSessionPeer>(frames, TextureInput::kExternal);
}
std::unique_ptr<Peer> makeFlippedExternalSessionPeer(int frames) {
    return std::make_unique<TextureSessionPeer>(frames, TextureInput::kExternalFlipped);
}
// This peer and the memory floor take no frame count: one run is one frame, the base class's
// default.
std::unique_ptr<Peer> makeGuideFilterGpuPeer() { return std::make_unique<GuideFilterGpuPeer>(); }
std::unique_ptr<Peer> makeSessionPeer(int frames) { return std::make_unique<SessionPeer>(frames); }
std::unique_ptr<Peer> makeMemoryFloorPeer() { return std::make_unique<MemoryFloorPeer>(); }

}  // namespace velmora_bench
