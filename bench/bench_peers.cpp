#include "bench/bench_peers.h"

#include <android/log.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "algorithm/velmora_gpu_handle.h"
#include "algorithm/velmora_gpu_session.h"

namespace velmora_bench {
namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// --- guideFilterGpu ----------------------------------------------------------
constexpr const char* kTimingRecord =
    "test velmora config environment time:%lf, guide filter time:%lf, release time:%lf, "
    "total time:%lf";

struct TimingRecord {
    bool seen = false;
    double config = 0, filter = 0, release = 0;
};
TimingRecord g_record;

void timingLogger(const struct __android_logger_data* data, const char* message) {
    double total = 0;
    TimingRecord r;
    if (message && std::sscanf(message, kTimingRecord, &r.config, &r.filter, &r.release, &total) == 4) {
        r.seen = true;
        g_record = r;
    } else if (data->priority >= ANDROID_LOG_WARN) {
        std::fprintf(stderr, "library: %s\n", message ? message : "");
    }
}

class GuideFilterGpuPeer : public Peer {
public:
    std::string name() const override { return "guideFilterGpu"; }
    std::vector<std::string> phaseNames() const override { return {"config", "filter", "release"}; }
    bool prepare(const Workload&, std::string&) override {
        __android_log_set_minimum_priority(ANDROID_LOG_DEBUG);
        __android_log_set_logger(timingLogger);
        return true;
    }
    bool run(Workload& w, Sample& sample, std::string& error) override {
        g_record = TimingRecord{};
        const Clock::time_point start = Clock::now();
        const int status = guideFilterGpu(w.input.data(), w.guide.data(), w.output.data(), w.srcHeight,
                                          w.srcWidth, w.smallHeight, w.smallWidth);
        sample.total = msSince(start);
        if (status != 0 || !g_record.seen) {
            error = "guideFilterGpu returned " + std::to_string(status) +
                    (g_record.seen ? "" : " without a timing record");
            return false;
        }
        sample.phases = {g_record.config, g_record.filter, g_record.release};
        return true;
    }
};

// --- guided-filter session ---------------------------------------------------
class SessionPeer : public Peer {
public:
    explicit SessionPeer(int frames) : frames_(frames) {}
    std::string name() const override { return "session"; }
    // Per frame of the stream: the open and close are spread over its frames.
    std::vector<std::string> phaseNames() const override { return {"open", "frames", "close"}; }
    int framesPerRun() const override { return frames_; }
    bool prepare(const Workload& w, std::string&) override {
        reference_ = w.output;  // guideFilterGpu's result
        output_.assign(w.output.size(), 0);
        return true;
    }
    bool run(Workload& w, Sample& sample, std::string& error) override {
        const Clock::time_point start = Clock::now();
        GuideFilterGpuSession* session = nullptr;
        int status = guideFilterGpuSessionCreate(&session);
        const double open = msSince(start);
        for (int i = 0; status == 0 && i < frames_; ++i)
            status = guideFilterGpuSessionProcess(session, w.input.data(), w.guide.data(), output_.data(),
                                                  w.srcHeight, w.srcWidth, w.smallHeight, w.smallWidth);
        const double frames = msSince(start) - open;
        if (session != nullptr && guideFilterGpuSessionDestroy(session) != 0 && status == 0) status = -1;
        sample.total = msSince(start);
        sample.phases = {open, frames, sample.total - open - frames};
        if (status != 0) {
            error = "session returned " + std::to_string(status);
            return false;
        }
        if (output_ != reference_) {
            error = "session output differs from guideFilterGpu's";
            return false;
        }
        return true;
    }

private:
    int frames_;
    std::vector<unsigned char> reference_, output_;
};

// --- memory floor ----------------------------------------------------------
class MemoryFloorPeer : public Peer {
public:
    std::string name() const override { return "memory floor"; }
    bool prepare(const Workload& w, std::string&) override {
        staging_.assign(w.input.size(), 0);
        return true;
    }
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

}  // namespace

std::unique_ptr<Peer> makeGuideFilterGpuPeer() { return std::make_unique<GuideFilterGpuPeer>(); }
std::unique_ptr<Peer> makeSessionPeer(int frames) { return std::make_unique<SessionPeer>(frames); }
std::unique_ptr<Peer> makeMemoryFloorPeer() { return std::make_unique<MemoryFloorPeer>(); }

}  // namespace velmora_bench
