// The guided filter written with OpenCV on the CPU, twice: the plain version
// that allocates its images on every call, and the strongest one we know
// (buffers made once per size pair, the full-size combine fused into one
// parallel pass over row stripes).

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "bench/bench_peers.h"

namespace velmora_bench {
namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

constexpr float kEps = 1.0f / 65025.0f;  // eps 1 in 8-bit steps, on the 0..1 scale

// The nine-tap cross of radius 2, each tap `weight`: the means of the filter.
cv::Mat crossKernel(float weight) {
    cv::Mat kernel = cv::Mat::zeros(5, 5, CV_32F);
    kernel.row(2).setTo(weight);
    kernel.col(2).setTo(weight);
    return kernel;
}

void crossMean(const cv::Mat& image, cv::OutputArray mean, const cv::Mat& kernel) {
    cv::filter2D(image, mean, CV_32F, kernel, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
}

cv::Mat crossMean(const cv::Mat& image, const cv::Mat& kernel) {
    cv::Mat mean;
    crossMean(image, mean, kernel);
    return mean;
}

cv::Mat inputOf(const Workload& w) {
    return cv::Mat(w.srcHeight, w.srcWidth, CV_8UC3, const_cast<unsigned char*>(w.input.data()), w.rowPitch);
}

cv::Mat guideOf(const Workload& w) {
    return cv::Mat(w.smallHeight, w.smallWidth, CV_8UC3, const_cast<unsigned char*>(w.guide.data()),
                   w.guidePitch);
}

// --- allocating ---------------------------------------------------------------
class AllocatingOpenCvPeer : public Peer {
public:
    std::string name() const override { return "OpenCV allocating"; }
    bool run(Workload& w, Sample& sample, std::string&) override {
        const Clock::time_point start = Clock::now();
        openCvGuidedFilter(w, w.output);
        sample.total = msSince(start);
        return true;
    }
    bool writesOutput() const override { return true; }
};

// --- fused ----------------------------------------------------------------------
// Where a full-size pixel centre samples a small image along one axis, as
// linear filtering with clamp to edge does: texels `low` and `high`, weight
// `t` on `high`.
struct AxisTaps {
    std::vector<int> low, high;
    std::vector<float> t;
};

AxisTaps centreTaps(int fullSize, int smallSize) {
    AxisTaps taps;
    for (int i = 0; i < fullSize; ++i) {
        const double at = (i + 0.5) * smallSize / fullSize - 0.5;
        const int low = int(std::floor(at));
        const float t = float(at - low);
        taps.low.push_back(std::clamp(low, 0, smallSize - 1));
        taps.high.push_back(std::clamp(low + 1, 0, smallSize - 1));
        taps.t.push_back(t);
    }
    return taps;
}

// Two small rows of one coefficient, upsampled to the full width, kept while
// the stripe's output rows still sample them.
struct RowCache {
    int row[2] = {-1, -1};
    std::vector<float> values[2];
};

// One stripe's scratch: full-width float rows, never a full-size image.
struct StripeRows {
    RowCache a, b;
};

class FusedOpenCvPeer : public Peer {
public:
    std::string name() const override { return "OpenCV fused"; }
    std::vector<std::string> phaseNames() const override { return {"small", "combine"}; }
    bool prepare(const Workload& w, std::string&) override {
        small8_.create(w.smallHeight, w.smallWidth, CV_8UC3);
        for (cv::Mat* m : {&I_, &G_, &II_, &IG_, &meanI_, &meanG_, &varI_, &covIG_, &a_, &b_, &meanA_, &meanB255_})
            m->create(w.smallHeight, w.smallWidth, CV_32FC3);
        columns_ = centreTaps(w.srcWidth, w.smallWidth);
        rows_ = centreTaps(w.srcHeight, w.smallHeight);
        stripes_.assign(size_t(std::max(1, cv::getNumThreads()) * 2), StripeRows{});
        for (StripeRows& s : stripes_)
            for (RowCache* c : {&s.a, &s.b})
                for (std::vector<float>& v : c->values) v.assign(size_t(w.srcWidth) * 3, 0.0f);
        return true;
    }
    bool run(Workload& w, Sample& sample, std::string&) override {
        const Clock::time_point start = Clock::now();
        smallStatistics(w);
        const double small = msSince(start);
        combine(w);
        sample.total = msSince(start);
        sample.phases = {small, sample.total - small};
        return true;
    }
    bool writesOutput() const override { return true; }

private:
    // mean(a) and 255 x mean(b) at the small size, into buffers of the size pair.
    // Each step runs over row stripes of the small image in parallel; the
    // means of a stripe read the rows around it (a filter on a row range sees
    // the whole image and replicates only at its real edges), so every step
    // waits for the one before.
    void smallStatistics(const Workload& w) {
        static const cv::Mat mean = crossKernel(1.0f / 9), mean255 = crossKernel(255.0f / 9);
        cv::resize(inputOf(w), small8_, small8_.size(), 0, 0, cv::INTER_AREA);
        const cv::Mat guide = guideOf(w);
        inSmallStripes([&](const cv::Range& r) {
            small8_.rowRange(r).convertTo(I_.rowRange(r), CV_32F, 1.0 / 255);
            guide.rowRange(r).convertTo(G_.rowRange(r), CV_32F, 1.0 / 255);
            cv::multiply(I_.rowRange(r), I_.rowRange(r), II_.rowRange(r));
            cv::multiply(I_.rowRange(r), G_.rowRange(r), IG_.rowRange(r));
        });
        inSmallStripes([&](const cv::Range& r) {
            const cv::Mat mI = meanI_.rowRange(r), mG = meanG_.rowRange(r), var = varI_.rowRange(r),
                          cov = covIG_.rowRange(r), a = a_.rowRange(r), b = b_.rowRange(r);
            crossMean(I_.rowRange(r), mI, mean);
            crossMean(G_.rowRange(r), mG, mean);
            crossMean(II_.rowRange(r), var, mean);
            crossMean(IG_.rowRange(r), cov, mean);
            cv::multiply(mI, mI, a);
            cv::subtract(var, a, var);
            cv::add(var, cv::Scalar::all(kEps), var);
            cv::multiply(mI, mG, a);
            cv::subtract(cov, a, cov);
            cv::divide(cov, var, a);
            cv::multiply(a, mI, b);
            cv::subtract(mG, b, b);
        });
        inSmallStripes([&](const cv::Range& r) {
            crossMean(a_.rowRange(r), meanA_.rowRange(r), mean);
            crossMean(b_.rowRange(r), meanB255_.rowRange(r), mean255);
        });
    }

    template <class Step>
    void inSmallStripes(const Step& step) {
        const int rows = small8_.rows, stripes = std::min(rows, int(stripes_.size()));
        cv::parallel_for_(cv::Range(0, stripes), [&](const cv::Range& range) {
            for (int s = range.start; s < range.end; ++s) step(cv::Range(rows * s / stripes, rows * (s + 1) / stripes));
        }, stripes);
    }

    // out = saturate(mean(a) x input + 255 mean(b)), both means sampled bilinearly
    // at the full-size pixel centres; one parallel pass over row stripes.
    void combine(Workload& w) {
        const int stripes = int(stripes_.size());
        cv::parallel_for_(cv::Range(0, stripes), [&](const cv::Range& range) {
            for (int s = range.start; s < range.end; ++s)
                combineRows(w, w.srcHeight * s / stripes, w.srcHeight * (s + 1) / stripes, stripes_[s]);
        }, stripes);
    }

    void combineRows(Workload& w, int begin, int end, StripeRows& scratch) {
        const int n = w.srcWidth * 3;
        for (RowCache* c : {&scratch.a, &scratch.b}) c->row[0] = c->row[1] = -1;  // nothing from the last call
        for (int y = begin; y < end; ++y) {
            const int low = rows_.low[y], high = rows_.high[y];
            const float t = rows_.t[y];
            const float* __restrict a0 = upsampledRow(scratch.a, meanA_, low, high);
            const float* __restrict a1 = upsampledRow(scratch.a, meanA_, high, low);
            const float* __restrict b0 = upsampledRow(scratch.b, meanB255_, low, high);
            const float* __restrict b1 = upsampledRow(scratch.b, meanB255_, high, low);
            const unsigned char* __restrict in = w.input.data() + size_t(y) * w.rowPitch;
            unsigned char* __restrict out = w.output.data() + size_t(y) * w.rowPitch;
            for (int i = 0; i < n; ++i) {
                const float a = a0[i] + (a1[i] - a0[i]) * t;
                const float b = b0[i] + (b1[i] - b0[i]) * t;
                float v = a * float(in[i]) + b + 0.5f;  // + 0.5: round to nearest
                v = v < 0.0f ? 0.0f : v;                  // (branch-free, so the loop vectorises)
                v = v > 255.0f ? 255.0f : v;
                out[i] = static_cast<unsigned char>(int(v));
            }
        }
    }

    // Small row `row` of `image` at the full width, from the cache when it is
    // there; the slot of `keep` is never reused for it.
    const float* upsampledRow(RowCache& cache, const cv::Mat& image, int row, int keep) {
        for (int s = 0; s < 2; ++s)
            if (cache.row[s] == row) return cache.values[s].data();
        const int slot = cache.row[0] == keep ? 1 : 0;
        const float* src = image.ptr<float>(row);
        float* dst = cache.values[slot].data();
        const size_t width = columns_.t.size();
        for (size_t x = 0; x < width; ++x) {
            const float* l = src + columns_.low[x] * 3;
            const float* h = src + columns_.high[x] * 3;
            const float t = columns_.t[x];
            for (int c = 0; c < 3; ++c) dst[x * 3 + c] = l[c] + (h[c] - l[c]) * t;
        }
        cache.row[slot] = row;
        return dst;
    }

    cv::Mat small8_, I_, G_, II_, IG_, meanI_, meanG_, varI_, covIG_, a_, b_, meanA_, meanB255_;
    AxisTaps columns_, rows_;
    std::vector<StripeRows> stripes_;
};

}  // namespace

void openCvGuidedFilter(const Workload& w, std::vector<unsigned char>& output) {
    static const cv::Mat kernel = crossKernel(1.0f / 9);
    const cv::Mat input = inputOf(w);

    cv::Mat small8, I, G;
    cv::resize(input, small8, cv::Size(w.smallWidth, w.smallHeight), 0, 0, cv::INTER_AREA);
    small8.convertTo(I, CV_32F, 1.0 / 255);
    guideOf(w).convertTo(G, CV_32F, 1.0 / 255);

    const cv::Mat meanI = crossMean(I, kernel), meanG = crossMean(G, kernel);
    const cv::Mat varI = crossMean(I.mul(I), kernel) - meanI.mul(meanI);
    const cv::Mat covIG = crossMean(I.mul(G), kernel) - meanI.mul(meanG);
    cv::Mat a;
    cv::divide(covIG, varI + cv::Scalar::all(kEps), a);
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

std::unique_ptr<Peer> makeAllocatingOpenCvPeer() { return std::make_unique<AllocatingOpenCvPeer>(); }
std::unique_ptr<Peer> makeFusedOpenCvPeer() { return std::make_unique<FusedOpenCvPeer>(); }

}  // namespace velmora_bench
