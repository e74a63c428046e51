#include "bench/bench_peers.h"

#include <android/log.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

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

// --- OpenCV --------------------------------------------------------------
// The nine-tap cross of radius 2, each tap 1/9: the means of the filter.
cv::Mat crossMeanKernel() {
    cv::Mat kernel = cv::Mat::zeros(5, 5, CV_32F);
    kernel.row(2).setTo(1.0f / 9);
    kernel.col(2).setTo(1.0f / 9);
    return kernel;
}

cv::Mat crossMean(const cv::Mat& image, const cv::Mat& kernel) {
    cv::Mat mean;
    cv::filter2D(image, mean, CV_32F, kernel, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
    return mean;
}

class OpenCvPeer : public Peer {
public:
    std::string name() const override { return "OpenCV"; }
    bool run(Workload& w, Sample& sample, std::string&) override {
        const Clock::time_point start = Clock::now();
        openCvGuidedFilter(w, output_);
        sample.total = msSince(start);
        return true;
    }

private:
    std::vector<unsigned char> output_;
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

void openCvGuidedFilter(const Workload& w, std::vector<unsigned char>& output) {
    static const cv::Mat kernel = crossMeanKernel();
    const float eps = 1.0f / 65025.0f;  // eps 1 in 8-bit steps, on the 0..1 scale
    const cv::Mat input(w.srcHeight, w.srcWidth, CV_8UC3, const_cast<unsigned char*>(w.input.data()), w.rowPitch);
    const cv::Mat guide8(w.smallHeight, w.smallWidth, CV_8UC3, const_cast<unsigned char*>(w.guide.data()),
                         w.guidePitch);

    cv::Mat small8, I, G;
    cv::resize(input, small8, cv::Size(w.smallWidth, w.smallHeight), 0, 0, cv::INTER_AREA);
    small8.convertTo(I, CV_32F, 1.0 / 255);
    guide8.convertTo(G, CV_32F, 1.0 / 255);

    const cv::Mat meanI = crossMean(I, kernel), meanG = crossMean(G, kernel);
    const cv::Mat varI = crossMean(I.mul(I), kernel) - meanI.mul(meanI);
    const cv::Mat covIG = crossMean(I.mul(G), kernel) - meanI.mul(meanG);
    cv::Mat a;
    cv::divide(covIG, varI + cv::Scalar::all(eps), a);
    const cv::Mat b = meanG - a.mul(meanI);

    cv::Mat meanA, meanB;
    cv::resize(crossMean(a, kernel), meanA, input.size(), 0, 0, cv::INTER_LINEAR);
    cv::resize(crossMean(b, kernel), meanB, input.size(), 0, 0, cv::INTER_LINEAR);

    cv::Mat inputF;
    input.convertTo(inputF, CV_32F, 1.0 / 255);
    const cv::Mat result = meanA.mul(inputF) + meanB;
    output.resize(w.output.size());
    cv::Mat out(w.srcHeight, w.srcWidth, CV_8UC3, output.data(), w.rowPitch);
    result.convertTo(out, CV_8U, 255.0);  // saturating: the clamp to 0..1
}

std::unique_ptr<Peer> makeGuideFilterGpuPeer() { return std::make_unique<GuideFilterGpuPeer>(); }
std::unique_ptr<Peer> makeSessionPeer(int frames) { return std::make_unique<SessionPeer>(frames); }
std::unique_ptr<Peer> makeOpenCvPeer() { return std::make_unique<OpenCvPeer>(); }
std::unique_ptr<Peer> makeMemoryFloorPeer() { return std::make_unique<MemoryFloorPeer>(); }

}  // namespace velmora_bench
