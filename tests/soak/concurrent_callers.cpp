// Concurrency: T threads call guideFilterGpu C times each, all released at
// once. Each thread filters its own request (its own sizes and pixels), whose
// result was computed beforehand by one thread alone; every call must return
// 0, write exactly those bytes (and nothing outside the pixels), and leave no
// context current on its thread. Afterwards no GL object is alive.
//   concurrent_callers [--threads 8] [--calls 20]

#include <EGL/egl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "algorithm/velmora_gpu_handle.h"
#include "common/velmora_log.h"
#include "gl_fault.h"
#include "../reliability/reliability_images.h"

namespace {

using velmora_reliability::TestImage;

struct Request {
    int srcWidth, srcHeight, smallWidth, smallHeight;
};

// Cycled over the threads: whole and fractional ratios, the copy path, both
// row alignments.
constexpr Request kRequests[] = {
    {160, 120, 80, 60}, {108, 64, 48, 28}, {101, 60, 40, 20}, {96, 64, 96, 64},
    {135, 90, 45, 30},  {102, 63, 34, 21}, {64, 48, 1, 1},    {128, 72, 50, 31},
};

struct Job {
    Job(const Request& r, unsigned seed)
        : request(r),
          input(velmora_reliability::fullSizeLayout(r.srcWidth, r.srcHeight), 0),
          guide(velmora_reliability::guideLayout(r.smallWidth, r.smallHeight), 0),
          output(velmora_reliability::fullSizeLayout(r.srcWidth, r.srcHeight),
                 velmora_reliability::kTailBytes) {
        input.fillPattern(seed);
        guide.fillPattern(seed + 100);
    }
    int run() {
        output.fill(velmora_reliability::kSentinel);
        return guideFilterGpu(input.data(), guide.data(), output.data(), request.srcHeight,
                              request.srcWidth, request.smallHeight, request.smallWidth);
    }
    Request request;
    TestImage input, guide, output;
    std::vector<unsigned char> expected;
    int failures = 0;
};

// Releases every waiting thread at the same moment.
class StartGate {
public:
    void wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        opened_.wait(lock, [this] { return open_; });
    }
    void open() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

void callRepeatedly(Job& job, int calls, StartGate& gate) {
    gate.wait();
    for (int i = 0; i < calls; ++i) {
        const int status = job.run();
        const bool same = status == 0 && job.output.pixels() == job.expected &&
                          job.output.outsidePixelsUntouched();
        if (!same || eglGetCurrentContext() != EGL_NO_CONTEXT) ++job.failures;
    }
}

int option(int argc, char** argv, const char* name, int fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return std::atoi(argv[i + 1]);
    return fallback;
}

}  // namespace

int main(int argc, char** argv) {
    const int threads = option(argc, argv, "--threads", 8);
    const int calls = option(argc, argv, "--calls", 20);
    if (threads < 1 || calls < 1) return 2;
    velmora::setLogLevel(4);

    std::vector<std::unique_ptr<Job>> jobs;
    for (int t = 0; t < threads; ++t) {
        jobs.push_back(std::make_unique<Job>(kRequests[t % std::size(kRequests)], 7 + t));
        Job& job = *jobs.back();
        if (job.run() != 0) {
            std::printf("single-thread reference of thread %d failed\n", t);
            return 1;
        }
        job.expected = job.output.pixels();
    }

    StartGate gate;
    std::vector<std::thread> workers;
    for (auto& job : jobs) workers.emplace_back(callRepeatedly, std::ref(*job), calls, std::ref(gate));
    const auto start = std::chrono::steady_clock::now();
    gate.open();
    for (std::thread& w : workers) w.join();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    int failures = 0;
    for (int t = 0; t < threads; ++t) {
        const Request& r = jobs[t]->request;
        std::printf("thread %d: %dx%d -> %dx%d, %d calls, %d differing or failed\n", t,
                    r.srcWidth, r.srcHeight, r.smallWidth, r.smallHeight, calls,
                    jobs[t]->failures);
        failures += jobs[t]->failures;
    }
    const int live = velmora_test::fault::liveGlObjects().total();
    std::printf("concurrency: %d threads x %d calls in %.1f s, %d calls differing or failed, "
                "%d GL objects alive: %s\n",
                threads, calls, seconds, failures, live, failures || live ? "FAILED" : "passed");
    return failures || live ? 1 : 0;
}
