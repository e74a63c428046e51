// velmora-bench [--reps N] [--warmup N] [--csv PATH] [--only TEXT] [--threads N]
// Time per frame of guideFilterGpu, a guided-filter session over streams of
// 100 frames, two OpenCV CPU implementations of the same filter (the fused,
// buffer-reusing one, which every ratio is taken against, and the allocating
// one) and the memory floor, for a table of size pairs, in one process. Beside
// the wall time, the process CPU time per frame of each peer. Prints the
// medians with min and max and the ratios, and writes every measurement as CSV.
// The peers take turns run by run, so that the load of a shared machine falls
// on all of them alike.
// --threads N runs everything on N CPUs: llvmpipe, OpenCV's pool and the
// process affinity.

#include <sched.h>
#include <sys/resource.h>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "algorithm/velmora_gpu_image.h"
#include "bench/bench_peers.h"
#include "bench/bench_stats.h"
#include "bench/model_peers.h"
#include "tools/velmora_filter/guide_maker.h"
#include "tools/velmora_filter/row_layout.h"

namespace {

using velmora_bench::Peer;
using velmora_bench::Sample;
using velmora_bench::Stats;
using velmora_bench::Workload;
using velmora_bench::statsOf;

struct SizeCase {
    int srcWidth, srcHeight, smallWidth, smallHeight;
};

constexpr SizeCase kCases[] = {
    {1920, 1080, 640, 360},
    {4000, 3000, 1000, 750},
    {4000, 3000, 1440, 1080},
    {1080, 1920, 480, 1080},
};

// The peers the ratios are taken against; further peers only need to be added
// to makePeers.
constexpr const char* kOurs = "guideFilterGpu";
constexpr const char* kCpuPeer = "OpenCV fused";  // the strongest CPU peer
constexpr const char* kAllocatingPeer = "OpenCV allocating";
constexpr const char* kFloor = "memory floor";
constexpr const char* kSession = "session";
constexpr const char* kTextures = "session textures";
constexpr const char* kLlvmpipeFloor = "llvmpipe floor";
constexpr int kSessionFrames = 100;  // one stream per run
// The models through the session's extended frames, on one open session each.
constexpr const char* kExPerChannel = "Ex per-channel";
constexpr const char* kExColour = "Ex colour r1";
constexpr const char* kExColourR8 = "Ex colour r8";
constexpr int kModelFrames = 10;

struct Options {
    int repetitions = 5;
    int warmups = 1;
    std::string csvPath = "velmora_bench.csv";
    std::string only;
    int threads = 0;  // 0: the whole machine
};

void addModelPeers(std::vector<std::unique_ptr<Peer>>& peers) {
    peers.push_back(velmora_bench::makeModelSessionPeer(kExPerChannel, GUIDE_FILTER_GPU_MODEL_PER_CHANNEL, 0,
                                                        kModelFrames));
    peers.push_back(velmora_bench::makeModelSessionPeer(kExColour, GUIDE_FILTER_GPU_MODEL_COLOR, 1, kModelFrames));
    peers.push_back(velmora_bench::makeModelSessionPeer(kExColourR8, GUIDE_FILTER_GPU_MODEL_COLOR, 8, kModelFrames));
}

std::vector<std::unique_ptr<Peer>> makePeers() {
    std::vector<std::unique_ptr<Peer>> peers;
    peers.push_back(velmora_bench::makeGuideFilterGpuPeer());
    peers.push_back(velmora_bench::makeSessionPeer(kSessionFrames));  // checks against the peer above
    peers.push_back(velmora_bench::makeTextureSessionPeer(kSessionFrames));  // checks likewise
    peers.push_back(velmora_bench::makeLlvmpipeFloorPeer());
    peers.push_back(velmora_bench::makeFusedOpenCvPeer());
    peers.push_back(velmora_bench::makeAllocatingOpenCvPeer());
    peers.push_back(velmora_bench::makeMemoryFloorPeer());
    addModelPeers(peers);
    return peers;
}

std::string caseName(const SizeCase& c) {
    return std::to_string(c.srcWidth) + "x" + std::to_string(c.srcHeight) + "->" +
           std::to_string(c.smallWidth) + "x" + std::to_string(c.smallHeight);
}

// A photo-like input (smooth light, hard edges, fine texture) and a warm-graded
// area downscale of it as the guide.
Workload makeWorkload(const SizeCase& c) {
    velmora_tools::RgbImage input{c.srcWidth, c.srcHeight,
                                  std::vector<unsigned char>(size_t(c.srcWidth) * c.srcHeight * 3)};
    std::mt19937 rng(1234);
    for (int y = 0; y < c.srcHeight; ++y)
        for (int x = 0; x < c.srcWidth; ++x) {
            const double u = double(x) / c.srcWidth, v = double(y) / c.srcHeight;
            const bool disc = (u - 0.6) * (u - 0.6) + (v - 0.4) * (v - 0.4) < 0.04;
            unsigned char* p = &input.pixels[(size_t(y) * c.srcWidth + x) * 3];
            const int noise = int(rng() % 9) - 4;
            p[0] = static_cast<unsigned char>(std::clamp(int(60 + 150 * u) + (disc ? 60 : 0) + noise, 0, 255));
            p[1] = static_cast<unsigned char>(std::clamp(int(90 + 80 * v) + noise, 0, 255));
            p[2] = static_cast<unsigned char>(std::clamp(int(160 - 100 * u * v) - (disc ? 70 : 0) + noise, 0, 255));
        }
    velmora_tools::RgbImage guide = velmora_tools::areaDownscale(input, c.smallWidth, c.smallHeight);
    velmora_tools::applyColourGrade(guide, *velmora_tools::findColourGrade("warm"));

    Workload w;
    w.srcWidth = c.srcWidth;
    w.srcHeight = c.srcHeight;
    w.smallWidth = c.smallWidth;
    w.smallHeight = c.smallHeight;
    const int alignment = velmora_tools::fullSizeRowAlignment(c.srcWidth, c.srcHeight);
    w.rowPitch = velmora_tools::rowPitch(c.srcWidth, alignment);
    w.guidePitch = velmora_tools::rowPitch(c.smallWidth, velmora_tools::kGuideRowAlignment);
    w.input = velmora_tools::toPitchedRows(input, alignment);
    w.guide = velmora_tools::toPitchedRows(guide, velmora_tools::kGuideRowAlignment);
    w.output.assign(w.input.size(), 0);
    return w;
}

// Per-frame statistics of one peer on one case: "total" first, then its phases;
// the process CPU time per frame; the largest difference of its output from
// guideFilterGpu's in 8-bit steps (-1: it has no output of its own).
struct PeerResult {
    std::string peer;
    int frames = 1;
    std::vector<std::pair<std::string, Stats>> metrics;
    Stats cpu;
    int largestDifference = -1;
};

struct CaseResult {
    SizeCase sizes;
    std::vector<PeerResult> peers;
};

// User plus system time of the whole process (every thread: llvmpipe's and
// OpenCV's included), in milliseconds.
double processCpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Largest difference between two outputs over the pixels of the rows (the
// padding bytes are not compared), in 8-bit steps.
int largestDifference(const Workload& w, const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
    int worst = 0;
    for (int y = 0; y < w.srcHeight; ++y)
        for (size_t i = 0; i < size_t(w.srcWidth) * 3; ++i) {
            const size_t at = y * w.rowPitch + i;
            worst = std::max(worst, std::abs(int(a[at]) - int(b[at])));
        }
    return worst;
}

// What one peer gathers over the runs of one case.
struct PeerRuns {
    std::vector<std::vector<double>> values;  // "total", then each phase, per frame
    std::vector<double> cpu;
};

// One run of `peer`; the warm-ups are not recorded.
bool runOnce(Peer& peer, Workload& w, bool record, PeerRuns& runs, std::string& error) {
    Sample sample;
    const double cpuStart = processCpuMs();
    if (!peer.run(w, sample, error)) return false;
    const double cpuMs = processCpuMs() - cpuStart;
    if (!record) return true;
    const double frames = peer.framesPerRun();
    runs.values[0].push_back(sample.total / frames);
    runs.cpu.push_back(cpuMs / frames);
    for (size_t p = 0; p + 1 < runs.values.size() && p < sample.phases.size(); ++p)
        runs.values[p + 1].push_back(sample.phases[p] / frames);
    return true;
}

PeerResult resultOf(const Peer& peer, const PeerRuns& runs) {
    PeerResult result;
    result.peer = peer.name();
    result.frames = peer.framesPerRun();
    result.metrics.emplace_back("total", statsOf(runs.values[0]));
    const std::vector<std::string> phases = peer.phaseNames();
    for (size_t p = 0; p < phases.size(); ++p) result.metrics.emplace_back(phases[p], statsOf(runs.values[p + 1]));
    result.cpu = statsOf(runs.cpu);
    return result;
}

// The peers take turns, one run each per round, so that a change in the load
// of a shared machine falls on all of them alike. guideFilterGpu comes first:
// its output, left in the workload by its first run, is what the later peers
// are prepared against and compared with.
bool measureInTurns(const std::vector<std::unique_ptr<Peer>>& peers, Workload& w, const Options& options,
                    CaseResult& result, std::string& error) {
    std::vector<PeerRuns> runs(peers.size());
    std::vector<unsigned char> reference;
    for (int round = 0; round < options.warmups + options.repetitions; ++round) {
        for (size_t i = 0; i < peers.size(); ++i) {
            Peer& peer = *peers[i];
            if (round == 0) {
                if (!peer.prepare(w, error)) return false;
                runs[i].values.resize(1 + peer.phaseNames().size());
            }
            if (!runOnce(peer, w, round >= options.warmups, runs[i], error)) {
                error = peer.name() + ": " + error;
                return false;
            }
            if (round == 0 && peer.name() == kOurs) reference = w.output;
        }
    }
    for (size_t i = 0; i < peers.size(); ++i) {
        PeerResult peerResult = resultOf(*peers[i], runs[i]);
        if (const std::vector<unsigned char>* output = peers[i]->result(); output && !reference.empty())
            peerResult.largestDifference = largestDifference(w, reference, *output);
        result.peers.push_back(peerResult);
    }
    return true;
}


const PeerResult* findPeer(const CaseResult& c, const std::string& peer) {
    for (const PeerResult& p : c.peers)
        if (p.peer == peer) return &p;
    return nullptr;
}

double median(const CaseResult& c, const std::string& peer, const std::string& metric = "total") {
    if (const PeerResult* p = findPeer(c, peer))
        for (const auto& [name, s] : p->metrics)
            if (name == metric) return s.median;
    return NAN;
}

double medianCpu(const CaseResult& c, const std::string& peer) {
    const PeerResult* p = findPeer(c, peer);
    return p ? p->cpu.median : NAN;
}

int differenceOf(const CaseResult& c, const std::string& peer) {
    const PeerResult* p = findPeer(c, peer);
    return p ? p->largestDifference : -1;
}

double megapixels(const SizeCase& s) { return s.srcWidth * double(s.srcHeight) / 1e6; }

void printTable(const std::vector<CaseResult>& results) {
    std::printf("\n%-24s %-18s %-8s %10s %10s %10s %12s\n", "case", "peer", "metric", "median ms", "min ms", "max ms",
                "CPU ms");
    for (const CaseResult& c : results)
        for (const PeerResult& p : c.peers)
            for (const auto& [metric, s] : p.metrics) {
                std::printf("%-24s %-18s %-8s %10.2f %10.2f %10.2f", caseName(c.sizes).c_str(), p.peer.c_str(),
                            metric.c_str(), s.median, s.min, s.max);
                if (metric == "total") std::printf(" %12.2f", p.cpu.median);
                std::printf("\n");
            }

    std::printf("\nWall time per frame, medians in ms; OpenCV = the fused peer, ratios against it\n");
    std::printf("%-24s %6s %9s %9s %9s %9s %9s %7s %9s %9s %6s %6s\n", "case", "MP", "session", "gFG", "gFG filt",
                "OpenCV", "OCV alloc", "floor", "sess/OCV", "gFG/OCV", "diff", "diff A");
    for (const CaseResult& c : results) {
        const double cpu = median(c, kCpuPeer);
        std::printf("%-24s %6.2f %9.2f %9.2f %9.2f %9.2f %9.2f %7.2f %9.2f %9.2f %6d %6d\n",
                    caseName(c.sizes).c_str(), megapixels(c.sizes), median(c, kSession), median(c, kOurs),
                    median(c, kOurs, "filter"), cpu, median(c, kAllocatingPeer), median(c, kFloor),
                    median(c, kSession) / cpu, median(c, kOurs) / cpu, differenceOf(c, kCpuPeer),
                    differenceOf(c, kAllocatingPeer));
    }
    std::printf("(diff, diff A: largest difference from guideFilterGpu's output of OpenCV and OpenCV allocating, "
                "in 8-bit steps)\n");

    std::printf("\nFrames on the GPU: a session's frame from memory and from the host's textures, per frame "
                "(stream open and close excluded), medians in ms\n");
    std::printf("%-24s %10s %10s %9s %9s %9s %10s %11s %11s\n", "case", "memory", "textures", "tex wait",
                "llvmpipe", "floor", "tex/memory", "tex/llvmpipe", "memory/floor");
    for (const CaseResult& c : results) {
        const double memory = median(c, kSession, "frames"), textures = median(c, kTextures, "frames");
        std::printf("%-24s %10.2f %10.2f %9.2f %9.2f %9.2f %10.2f %11.2f %11.2f\n", caseName(c.sizes).c_str(),
                    memory, textures, median(c, kTextures, "wait"), median(c, kLlvmpipeFloor), median(c, kFloor),
                    textures / memory, textures / median(c, kLlvmpipeFloor), memory / median(c, kFloor));
    }
    std::printf("(llvmpipe: one draw of the input into the output and its fence wait; floor: memcpy in and out; "
                "tex wait: the fence wait inside the texture frame)\n");

    std::printf("\nProcess CPU time per frame, medians in ms\n");
    std::printf("%-24s %9s %9s %9s %9s %7s %12s %12s\n", "case", "session", "gFG", "OpenCV", "OCV alloc", "floor",
                "sessCPU/OCV", "sessCPU/wall");
    for (const CaseResult& c : results) {
        const double session = medianCpu(c, kSession);
        std::printf("%-24s %9.2f %9.2f %9.2f %9.2f %7.2f %12.2f %12.2f\n", caseName(c.sizes).c_str(), session,
                    medianCpu(c, kOurs), medianCpu(c, kCpuPeer), medianCpu(c, kAllocatingPeer), medianCpu(c, kFloor),
                    session / medianCpu(c, kCpuPeer), session / median(c, kSession));
    }
}

// The colour model against the per-channel one on the same path, and its
// 17x17 window against its 3x3 one.
void printModelTable(const std::vector<CaseResult>& results) {
    std::printf("\nModels: session extended frames, per frame (session kept open), medians in ms\n");
    std::printf("%-24s %14s %12s %12s %14s %10s %6s\n", "case", "per-channel", "colour r1", "colour r8",
                "colour/per-ch", "r8/r1", "diff");
    for (const CaseResult& c : results) {
        const double perChannel = median(c, kExPerChannel), colour = median(c, kExColour);
        const double wide = median(c, kExColourR8);
        std::printf("%-24s %14.2f %12.2f %12.2f %14.2f %10.2f %6d\n", caseName(c.sizes).c_str(), perChannel, colour,
                    wide, colour / perChannel, wide / colour, differenceOf(c, kExPerChannel));
    }
    std::printf("(diff: largest difference of the per-channel frames from guideFilterGpu's output, in 8-bit steps)\n");
}

bool writeCsv(const std::string& path, const std::vector<CaseResult>& results, const Options& options,
              int threads) {
    std::ofstream csv(path);
    // ratio_to_opencv is against the fused OpenCV peer; the CPU columns are per
    // frame and only on the "total" rows.
    csv << "case,src_width,src_height,small_width,small_height,megapixels,peer,frames_per_run,repetitions,"
           "metric,median_ms,min_ms,max_ms,ratio_to_opencv,ratio_to_floor,threads,cpu_median_ms,cpu_min_ms,"
           "cpu_max_ms,cpu_ratio_to_opencv,max_diff\n";
    for (const CaseResult& c : results) {
        const double cpu = median(c, kCpuPeer), floor = median(c, kFloor), cpuTime = medianCpu(c, kCpuPeer);
        for (const PeerResult& p : c.peers)
            for (const auto& [metric, s] : p.metrics) {
                const bool total = metric == "total";
                char line[640];
                std::snprintf(line, sizeof line,
                              "%s,%d,%d,%d,%d,%.4f,%s,%d,%d,%s,%.3f,%.3f,%.3f,%.4f,%.2f,%d,%.3f,%.3f,%.3f,%.4f,%d\n",
                              caseName(c.sizes).c_str(), c.sizes.srcWidth, c.sizes.srcHeight, c.sizes.smallWidth,
                              c.sizes.smallHeight, megapixels(c.sizes), p.peer.c_str(), p.frames,
                              options.repetitions, metric.c_str(), s.median, s.min, s.max,
                              total ? s.median / cpu : NAN, total ? s.median / floor : NAN, threads,
                              total ? p.cpu.median : NAN, total ? p.cpu.min : NAN, total ? p.cpu.max : NAN,
                              total ? p.cpu.median / cpuTime : NAN, p.largestDifference);
                csv << line;
            }
    }
    return bool(csv);
}

bool parseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--reps" && hasValue) options.repetitions = std::atoi(argv[++i]);
        else if (arg == "--warmup" && hasValue) options.warmups = std::atoi(argv[++i]);
        else if (arg == "--csv" && hasValue) options.csvPath = argv[++i];
        else if (arg == "--only" && hasValue) options.only = argv[++i];
        else if (arg == "--threads" && hasValue) options.threads = std::atoi(argv[++i]);
        else return false;
    }
    return options.repetitions >= 1 && options.warmups >= 0 && options.threads >= 0;
}

// Puts every peer on the same `threads` CPUs: the process's affinity (the
// first CPUs it may use), llvmpipe's rasteriser threads (read when the first
// context is made, so this runs before any EGL call) and OpenCV's pool.
bool limitThreads(int threads) {
    cpu_set_t allowed, chosen;
    CPU_ZERO(&chosen);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return false;
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < threads; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &chosen);
            ++taken;
        }
    if (taken < threads || sched_setaffinity(0, sizeof chosen, &chosen) != 0) return false;
    setenv("LP_NUM_THREADS", std::to_string(threads).c_str(), 1);
    cv::setNumThreads(threads);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parseOptions(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: velmora-bench [--reps N] [--warmup N] [--csv PATH] [--only TEXT] [--threads N]\n");
        return 2;
    }
    if (options.threads > 0 && !limitThreads(options.threads)) {
        std::fprintf(stderr, "velmora-bench: cannot limit the run to %d CPUs\n", options.threads);
        return 1;
    }
    const int threads = cv::getNumThreads();
    std::printf("velmora-bench: %d warm-up + %d measured runs per peer, peers in turn; %s; OpenCV %s with %d threads\n",
                options.warmups, options.repetitions,
                options.threads > 0 ? ("limited to " + std::to_string(options.threads) + " CPUs").c_str()
                                    : "whole machine",
                CV_VERSION, threads);
    std::vector<std::unique_ptr<Peer>> peers = makePeers();
    std::vector<CaseResult> results;
    for (const SizeCase& sizes : kCases) {
        if (caseName(sizes).find(options.only) == std::string::npos) continue;
        std::printf("%s ...\n", caseName(sizes).c_str());
        std::fflush(stdout);
        Workload workload = makeWorkload(sizes);
        CaseResult result{sizes, {}};
        std::string error;
        if (!measureInTurns(peers, workload, options, result, error)) {
            std::fprintf(stderr, "velmora-bench: %s: %s\n", caseName(sizes).c_str(), error.c_str());
            return 1;
        }
        results.push_back(result);
    }
    printTable(results);
    printModelTable(results);
    if (!writeCsv(options.csvPath, results, options, threads)) {
        std::fprintf(stderr, "velmora-bench: cannot write %s\n", options.csvPath.c_str());
        return 1;
    }
    std::printf("\nCSV: %s\n", options.csvPath.c_str());
    return 0;
}
