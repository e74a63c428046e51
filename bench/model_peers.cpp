/*
 * Times a batch of identical frames through one GPU session with a chosen model and radius. The
 * session is opened by the first prepare, stays open across runs and is closed by the destructor.
 * A run leaves its result in the workload's output, which verify then compares with the reference,
 * so the calls must come in the order prepare, run, verify.
 */
#include "model_peers.h"

#include <chrono>
#include <vector>

#include "algorithm/velmora_gpu_image.h"
#include "algorithm/velmora_gpu_session.h"

namespace velmora_bench {
namespace {

using Clock = std::chrono::steady_clock;

class ModelSessionPeer : public Peer {
public:
    // The options are filled by position, so this list must follow the field order of
    // GuideFilterGpuOptions; the first value is the struct's own size.
    ModelSessionPeer(std::string name, int model, int radius, int frames)
        : name_(std::move(name)), frames_(frames),
          options_{sizeof(GuideFilterGpuOptions), 0.0f, model, radius, 0, 0, 0.0f} {}
    ~ModelSessionPeer() override {
        if (session_ != nullptr) guideFilterGpuSessionDestroy(session_);
    }
    std::string name() const override { return name_; }
    int framesPerRun() const override { return frames_; }
    bool prepare(const Workload&, std::string& error) override {
        // An open session skips the create call, so a repeated prepare keeps the same session.
        if (session_ != nullptr || guideFilterGpuSessionCreate(&session_) == 0) return true;
        error = guideFilterGpuLastError();
        return false;
    }
    bool run(Workload& w, Sample& sample, std::string& error) override {
        const GuideFilterGpuImage input = imageOf(w.input.data(), w.srcWidth, w.srcHeight, w.rowPitch);
        const GuideFilterGpuImage guide = imageOf(w.guide.data(), w.smallWidth, w.smallHeight, w.guidePitch);
        const GuideFilterGpuImage output = imageOf(w.output.data(), w.srcWidth, w.srcHeight, w.rowPitch);
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < frames_; ++i) {
            if (guideFilterGpuSessionProcessEx(session_, &input, &guide, &output, &options_) != 0) {
                error = guideFilterGpuLastError();
                return false;
            }
        }
        // The time covers all frames_ frames together; framesPerRun gives the count to divide by.
        sample.total = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        return true;
    }
    bool writesOutput() const override { return true; }
    // The per-channel model's frames are guideFilterGpu's bytes, within a session's bound.
    bool verify(const Workload& w, std::string& error) override {
        // The bound lets bytes differ by 1 in at most one byte of 200, so 3,000,000 bytes may hold
        // 15,000 such steps.
        if (options_.model != GUIDE_FILTER_GPU_MODEL_PER_CHANNEL || withinSessionBound(w.output, w.reference))
            return true;
        error = name_ + " output differs from guideFilterGpu's";
        return false;
    }

private:
    static GuideFilterGpuImage imageOf(unsigned char* data, int width, int height, size_t pitch) {
        return {data, width, height, static_cast<int>(pitch), GUIDE_FILTER_GPU_RGB8};
    }

    std::string name_;
    int frames_;
    GuideFilterGpuOptions options_;
    GuideFilterGpuSession* session_ = nullptr;
};

}  // namespace

std::unique_ptr<Peer> makeModelSessionPeer(const std::string& name, int model, int radius, int frames) {
    return std::make_unique<ModelSessionPeer>(name, model, radius, frames);
}

}  // namespace velmora_bench
