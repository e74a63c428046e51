// velmora-bench [--reps N] [--warmup N] [--csv PATH] [--only TEXT]
// Time per frame of guideFilterGpu, a guided-filter session over streams of
// 100 frames, an OpenCV CPU implementation of the same filter and the memory
// floor, for a table of size pairs, in one process. Prints the medians with
// min and max, the ratios ours / OpenCV, ours / floor, session / ours and
// session / OpenCV, and writes every measurement as CSV.

#include <opencv2/core.hpp>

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

#include "bench/bench_peers.h"
#include "bench/bench_stats.h"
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

// The peers every ratio is taken against; further peers (a filter session,
// say) only need to be added to makePeers.
constexpr const char* kOurs = "guideFilterGpu";
constexpr const char* kCpuPeer = "OpenCV";
constexpr const char* kFloor = "memory floor";
constexpr const char* kSession = "session";
constexpr int kSessionFrames = 100;  // one stream per run

struct Options {
    int repetitions = 5;
    int warmups = 1;
    std::string csvPath = "velmora_bench.csv";
    std::string only;
};

std::vector<std::unique_ptr<Peer>> makePeers() {
    std::vector<std::unique_ptr<Peer>> peers;
    peers.push_back(velmora_bench::makeGuideFilterGpuPeer());
    peers.push_back(velmora_bench::makeSessionPeer(kSessionFrames));  // checks against the peer above
    peers.push_back(velmora_bench::makeOpenCvPeer());
    peers.push_back(velmora_bench::makeMemoryFloorPeer());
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

// Per-frame statistics of one peer on one case: "total" first, then its phases.
struct PeerResult {
    std::string peer;
    int frames = 1;
    std::vector<std::pair<std::string, Stats>> metrics;
};

bool measure(Peer& peer, Workload& w, const Options& options, PeerResult& result, std::string& error) {
    if (!peer.prepare(w, error)) return false;
    const std::vector<std::string> phases = peer.phaseNames();
    std::vector<std::vector<double>> values(1 + phases.size());
    for (int i = 0; i < options.warmups + options.repetitions; ++i) {
        Sample sample;
        if (!peer.run(w, sample, error)) return false;
        if (i < options.warmups) continue;
        const double frames = peer.framesPerRun();
        values[0].push_back(sample.total / frames);
        for (size_t p = 0; p < phases.size() && p < sample.phases.size(); ++p)
            values[p + 1].push_back(sample.phases[p] / frames);
    }
    result.peer = peer.name();
    result.frames = peer.framesPerRun();
    result.metrics.emplace_back("total", statsOf(values[0]));
    for (size_t p = 0; p < phases.size(); ++p) result.metrics.emplace_back(phases[p], statsOf(values[p + 1]));
    return true;
}

// Largest difference between our output and OpenCV's, in 8-bit steps.
int largestDifference(const Workload& w) {
    std::vector<unsigned char> reference;
    velmora_bench::openCvGuidedFilter(w, reference);
    int worst = 0;
    for (int y = 0; y < w.srcHeight; ++y)
        for (size_t i = 0; i < size_t(w.srcWidth) * 3; ++i) {
            const size_t at = y * w.rowPitch + i;
            worst = std::max(worst, std::abs(int(w.output[at]) - int(reference[at])));
        }
    return worst;
}

struct CaseResult {
    SizeCase sizes;
    std::vector<PeerResult> peers;
    int largestDifference = -1;
};

double medianTotal(const CaseResult& c, const std::string& peer) {
    for (const PeerResult& p : c.peers)
        if (p.peer == peer) return p.metrics.front().second.median;
    return NAN;
}

void printTable(const std::vector<CaseResult>& results) {
    std::printf("\n%-24s %-16s %-8s %10s %10s %10s\n", "case", "peer", "metric", "median ms", "min ms", "max ms");
    for (const CaseResult& c : results)
        for (const PeerResult& p : c.peers)
            for (const auto& [metric, s] : p.metrics)
                std::printf("%-24s %-16s %-8s %10.2f %10.2f %10.2f\n", caseName(c.sizes).c_str(), p.peer.c_str(),
                            metric.c_str(), s.median, s.min, s.max);

    std::printf("\n%-24s %7s %12s %12s %12s %12s %12s %9s\n", "case", "MP", "ours ms", "OpenCV ms", "floor ms",
                "ours/OpenCV", "ours/floor", "max diff");
    for (const CaseResult& c : results) {
        const double ours = medianTotal(c, kOurs), cpu = medianTotal(c, kCpuPeer), floor = medianTotal(c, kFloor);
        std::printf("%-24s %7.2f %12.2f %12.2f %12.2f %12.2f %12.1f %9d\n", caseName(c.sizes).c_str(),
                    c.sizes.srcWidth * double(c.sizes.srcHeight) / 1e6, ours, cpu, floor, ours / cpu,
                    ours / floor, c.largestDifference);
    }

    std::printf("\n%-24s %12s %12s %12s %14s %14s\n", "case", "session ms", "ours ms", "OpenCV ms",
                "session/ours", "session/OpenCV");
    for (const CaseResult& c : results) {
        const double session = medianTotal(c, kSession), ours = medianTotal(c, kOurs), cpu = medianTotal(c, kCpuPeer);
        std::printf("%-24s %12.2f %12.2f %12.2f %14.2f %14.2f\n", caseName(c.sizes).c_str(), session, ours, cpu,
                    session / ours, session / cpu);
    }
}

bool writeCsv(const std::string& path, const std::vector<CaseResult>& results, const Options& options) {
    std::ofstream csv(path);
    csv << "case,src_width,src_height,small_width,small_height,megapixels,peer,frames_per_run,repetitions,"
           "metric,median_ms,min_ms,max_ms,ratio_to_opencv,ratio_to_floor\n";
    for (const CaseResult& c : results) {
        const double cpu = medianTotal(c, kCpuPeer), floor = medianTotal(c, kFloor);
        for (const PeerResult& p : c.peers)
            for (const auto& [metric, s] : p.metrics) {
                char line[512];
                std::snprintf(line, sizeof line, "%s,%d,%d,%d,%d,%.4f,%s,%d,%d,%s,%.3f,%.3f,%.3f,%.4f,%.2f\n",
                              caseName(c.sizes).c_str(), c.sizes.srcWidth, c.sizes.srcHeight, c.sizes.smallWidth,
                              c.sizes.smallHeight, c.sizes.srcWidth * double(c.sizes.srcHeight) / 1e6,
                              p.peer.c_str(), p.frames, options.repetitions, metric.c_str(), s.median, s.min, s.max,
                              metric == "total" ? s.median / cpu : NAN, metric == "total" ? s.median / floor : NAN);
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
        else return false;
    }
    return options.repetitions >= 1 && options.warmups >= 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: velmora-bench [--reps N] [--warmup N] [--csv PATH] [--only TEXT]\n");
        return 2;
    }
    std::printf("velmora-bench: %d warm-up + %d measured runs per peer; OpenCV %s with %d threads\n",
                options.warmups, options.repetitions, CV_VERSION, cv::getNumThreads());
    std::vector<std::unique_ptr<Peer>> peers = makePeers();
    std::vector<CaseResult> results;
    for (const SizeCase& sizes : kCases) {
        if (caseName(sizes).find(options.only) == std::string::npos) continue;
        std::printf("%s ...\n", caseName(sizes).c_str());
        std::fflush(stdout);
        Workload workload = makeWorkload(sizes);
        CaseResult result{sizes, {}, -1};
        for (const std::unique_ptr<Peer>& peer : peers) {
            PeerResult peerResult;
            std::string error;
            if (!measure(*peer, workload, options, peerResult, error)) {
                std::fprintf(stderr, "velmora-bench: %s on %s: %s\n", peer->name().c_str(), caseName(sizes).c_str(),
                             error.c_str());
                return 1;
            }
            result.peers.push_back(peerResult);
            if (peerResult.peer == kOurs) result.largestDifference = largestDifference(workload);
        }
        results.push_back(result);
    }
    printTable(results);
    if (!writeCsv(options.csvPath, results, options)) {
        std::fprintf(stderr, "velmora-bench: cannot write %s\n", options.csvPath.c_str());
        return 1;
    }
    std::printf("\nCSV: %s\n", options.csvPath.c_str());
    return 0;
}
