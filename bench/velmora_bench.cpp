// velmora-bench [--reps N] [--warmup N] [--csv PATH] [--only TEXT] [--threads N]
//               [--frames N] [--memory-csv PATH] [--no-memory] [--peer NAME]...
//               [--baseline-lib PATH]
// Time per frame of guideFilterGpu, a guided-filter session over streams of
// 100 frames (--frames N) from memory and from the host's textures, two OpenCV CPU
// implementations of the same filter (the fused, buffer-reusing one, which
// the CPU ratios are taken against, and the allocating one), this GPU's floors
// (a frame from memory: widen, upload, one full-size draw, read back; a
// texture frame: one draw and its fence wait) and the memory floor, for a
// table of size pairs, in one process. Beside the wall time, the process CPU
// time per frame of each peer. Prints the medians with min and max and the
// ratios, and writes every measurement as CSV. The peers take turns run by
// run, so that the load of a shared machine falls on all of them alike.
// Then the peak resident memory of each peer at 1, 12 and 48 MP, each peer in
// a process of its own (--no-memory skips it).
// --threads N runs everything on N CPUs: llvmpipe, OpenCV's pool and the
// process affinity.
// --peer NAME (repeatable) times only the peers of those names (no memory
// runs), e.g. to profile one kind of frame.
// --baseline-lib PATH times, instead, today's session frames (RGB8 from memory
// and texture frames, both models) against those of another build of the
// library at PATH, served by velmora-baseline-server in a process of its own,
// in turns run by run (5 frames a run, --frames N), and prints the ratios
// today / baseline of wall and CPU time per frame (scripts/bench_baseline).
// Today's frames of each kind and model alone are peers "today RGB8
// per-channel", "today textures colour", ... for --peer.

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
#include "bench/baseline_peers.h"
#include "bench/bench_peers.h"
#include "bench/camera_peers.h"
#include "bench/bench_stats.h"
#include "bench/model_peers.h"
#include "bench/resident_memory.h"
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

// The size pairs of the resident-memory runs: about 1, 12 and 48 MP.
constexpr SizeCase kMemoryCases[] = {
    {1280, 800, 320, 200},
    {4000, 3000, 1000, 750},
    {8000, 6000, 2000, 1500},
};

// The peers the ratios are taken against; further peers only need to be added
// to makePeers.
constexpr const char* kOurs = "guideFilterGpu";
constexpr const char* kCpuPeer = "OpenCV fused";  // the strongest CPU peer
constexpr const char* kAllocatingPeer = "OpenCV allocating";
constexpr const char* kFloor = "memory floor";
constexpr const char* kSession = "session";
constexpr const char* kTextures = "session textures";
constexpr const char* kExternal = "session external";
constexpr const char* kFlippedExternal = "session external flipped";
constexpr const char* kYuvFrame = "camera YUV420 frame";
constexpr const char* kRgbaFrame = "camera RGBA8 frame";
constexpr const char* kLibyuvRoute = "camera libyuv + RGBA8 frame";
constexpr const char* kFrameFloor = "frame floor";  // this GPU's floor for a frame from memory
constexpr const char* kDrawFloor = "draw floor";    // and for a texture frame
constexpr int kMemorySessionFrames = 2;  // a stream's frames per run of the memory runs
constexpr int kMemoryRuns = 2;
// The models through the session's extended frames, on one open session each.
constexpr const char* kExPerChannel = "Ex per-channel";
constexpr const char* kExColour = "Ex colour r1";
constexpr const char* kExColourR8 = "Ex colour r8";
constexpr const char* kExGrid = "Ex bilateral grid";
constexpr int kModelFrames = 10;
constexpr int kStreamFrames = 100;   // a session's stream per timed run
constexpr int kBaselineFrames = 5;   // frames a run on the kept sessions against the baseline

struct Options {
    int repetitions = 5;
    int warmups = 1;
    std::string csvPath = "velmora_bench.csv";
    std::string memoryCsvPath = "velmora_bench_memory.csv";
    std::string only;
    int threads = 0;  // 0: the whole machine
    int frames = 0;  // a session's frames per timed run; 0: kStreamFrames, kBaselineFrames with a baseline
    std::string baselineLibrary;  // a build of the library to measure today's session frames against
    std::vector<std::string> peerNames;  // only these peers (none: all)
    bool memory = true;
    int residentPeer = -1, residentCase = -1;  // set in a memory run's child process
};

void addModelPeers(std::vector<std::unique_ptr<Peer>>& peers) {
    peers.push_back(velmora_bench::makeModelSessionPeer(kExPerChannel, GUIDE_FILTER_GPU_MODEL_PER_CHANNEL, 0,
                                                        kModelFrames));
    peers.push_back(velmora_bench::makeModelSessionPeer(kExColour, GUIDE_FILTER_GPU_MODEL_COLOR, 1, kModelFrames));
    peers.push_back(velmora_bench::makeModelSessionPeer(kExColourR8, GUIDE_FILTER_GPU_MODEL_COLOR, 8, kModelFrames));
    peers.push_back(velmora_bench::makeModelSessionPeer(kExGrid, GUIDE_FILTER_GPU_MODEL_BILATERAL_GRID, 0,
                                                        kModelFrames));
}

// guideFilterGpu first: the later peers are checked against its output.
std::vector<std::unique_ptr<Peer>> makePeers(int sessionFrames) {
    std::vector<std::unique_ptr<Peer>> peers;
    peers.push_back(velmora_bench::makeGuideFilterGpuPeer());
    peers.push_back(velmora_bench::makeSessionPeer(sessionFrames));
    peers.push_back(velmora_bench::makeTextureSessionPeer(sessionFrames));
    peers.push_back(velmora_bench::makeExternalSessionPeer(sessionFrames));
    peers.push_back(velmora_bench::makeFlippedExternalSessionPeer(sessionFrames));
    peers.push_back(velmora_bench::makeRgbaFramePeer(sessionFrames));
    peers.push_back(velmora_bench::makeYuvFramePeer(sessionFrames));
    peers.push_back(velmora_bench::makeLibyuvRoutePeer(sessionFrames));
    peers.push_back(velmora_bench::makeFrameFloorPeer());
    peers.push_back(velmora_bench::makeDrawFloorPeer());
    peers.push_back(velmora_bench::makeFusedOpenCvPeer());
    peers.push_back(velmora_bench::makeAllocatingOpenCvPeer());
    peers.push_back(velmora_bench::makeMemoryFloorPeer());
    addModelPeers(peers);
    return peers;
}

// The floor on this GPU of the frames a peer makes; null when it has none.
const char* gpuFloorOf(const std::string& peer) {
    if (peer == kTextures || peer == kExternal || peer == kFlippedExternal) return kDrawFloor;
    if (peer == kSession || peer == kOurs) return kFrameFloor;
    return nullptr;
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
    double differingFraction = NAN;  // of the values, where the peer compares with a peer of its own
    std::vector<double> wallPerRun, cpuPerRun;  // per frame, run by run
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
    const double cpuMs = sample.cpu >= 0 ? sample.cpu : processCpuMs() - cpuStart;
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
    result.wallPerRun = runs.values[0];
    result.cpuPerRun = runs.cpu;
    return result;
}

// Sets up one peer for the runs of a case.
bool prepareRuns(Peer& peer, const Workload& w, PeerRuns& runs, std::string& error) {
    runs.values.resize(1 + peer.phaseNames().size());
    return peer.makeHostImages(w, error) && peer.prepare(w, error);
}

// The peers take turns, one run each per round, so that a change in the load
// of a shared machine falls on all of them alike; every other round runs them
// in the reverse order, so that no peer always follows the same one (a pair
// of peers compared with each other goes first as often as second).
// guideFilterGpu comes first in the first round: its output of that round is
// the reference the later peers are checked and compared with.
bool measureInTurns(const std::vector<std::unique_ptr<Peer>>& peers, Workload& w, const Options& options,
                    CaseResult& result, std::string& error) {
    std::vector<PeerRuns> runs(peers.size());
    std::vector<int> differences(peers.size(), -1);
    for (int round = 0; round < options.warmups + options.repetitions; ++round) {
        for (size_t turn = 0; turn < peers.size(); ++turn) {
            const size_t i = round % 2 ? peers.size() - 1 - turn : turn;
            Peer& peer = *peers[i];
            const bool ok = (round > 0 || prepareRuns(peer, w, runs[i], error)) &&
                            runOnce(peer, w, round >= options.warmups, runs[i], error) && peer.verify(w, error);
            if (!ok) {
                error = peer.name() + ": " + error;
                return false;
            }
            if (round == 0 && peer.name() == kOurs) w.reference = w.output;
            if (peer.writesOutput() && !w.reference.empty())
                differences[i] =
                    std::max(differences[i], velmora_bench::rowDifference(w, w.reference, w.output).largest);
        }
    }
    for (size_t i = 0; i < peers.size(); ++i) {
        result.peers.push_back(resultOf(*peers[i], runs[i]));
        PeerResult& r = result.peers.back();
        r.largestDifference = differences[i];
        peers[i]->differenceFromPair(r.largestDifference, r.differingFraction);
    }
    return true;
}

// --- resident memory ------------------------------------------------------------

// One peer's peak on one case, in a process of its own: kB resident once the
// caller's images are made, and the peak over the runs that follow.
struct ResidentResult {
    SizeCase sizes;
    std::string peer;
    int frames = 1;
    long baselineKb = 0, peakKb = 0;
};

double pixelsOf(const SizeCase& s) { return double(s.srcWidth) * s.srcHeight; }

// Bytes per input pixel beyond the caller's images (and beyond what the
// process held before the peer ran).
double bytesPerPixel(const ResidentResult& r) { return (r.peakKb - r.baselineKb) * 1024.0 / pixelsOf(r.sizes); }

// In the child: the caller's images (and a texture peer's host textures)
// first, the peak reset to what they hold, then the peer's set-up and runs.
// Writes "resident BASELINE_KB PEAK_KB".
int measureResidentHere(const Options& options) {
    std::vector<std::unique_ptr<Peer>> peers = makePeers(kMemorySessionFrames);
    Peer& peer = *peers.at(size_t(options.residentPeer));
    Workload w = makeWorkload(kMemoryCases[options.residentCase]);
    std::string error;
    if (!peer.makeHostImages(w, error)) return std::fprintf(stderr, "%s\n", error.c_str()), 1;
    if (!velmora_bench::resetPeakResident()) return std::fprintf(stderr, "cannot reset the peak resident size\n"), 1;
    const long baseline = velmora_bench::statusKilobytes("VmRSS");
    PeerRuns runs;
    bool ok = prepareRuns(peer, w, runs, error);
    for (int i = 0; ok && i < kMemoryRuns; ++i) ok = runOnce(peer, w, false, runs, error);
    if (!ok) return std::fprintf(stderr, "%s: %s\n", peer.name().c_str(), error.c_str()), 1;
    std::printf("resident %ld %ld\n", baseline, velmora_bench::statusKilobytes("VmHWM"));
    return 0;
}

// Each peer on each memory case in a child process of this program.
bool measureResident(const Options& options, std::vector<ResidentResult>& results) {
    const std::vector<std::unique_ptr<Peer>> peers = makePeers(kMemorySessionFrames);
    for (size_t c = 0; c < std::size(kMemoryCases); ++c)
        for (size_t p = 0; p < peers.size(); ++p) {
            std::printf("resident memory: %s %s ...\n", caseName(kMemoryCases[c]).c_str(), peers[p]->name().c_str());
            std::fflush(stdout);
            std::vector<std::string> arguments{"--resident", std::to_string(p), std::to_string(c)};
            if (options.threads > 0) arguments.insert(arguments.end(), {"--threads", std::to_string(options.threads)});
            std::string output;
            ResidentResult r{kMemoryCases[c], peers[p]->name(), peers[p]->framesPerRun()};
            const bool ran = velmora_bench::runThisProgram(arguments, output);
            const size_t line = output.find("resident ");
            if (!ran || line == std::string::npos ||
                std::sscanf(output.c_str() + line, "resident %ld %ld", &r.baselineKb, &r.peakKb) != 2)
                return false;
            results.push_back(r);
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

// Every metric of every peer, with the CPU time per frame on the "total" rows.
void printAllMetrics(const std::vector<CaseResult>& results) {
    std::printf("\n%-24s %-18s %-9s %10s %10s %10s %12s\n", "case", "peer", "metric", "median ms", "min ms", "max ms",
                "CPU ms");
    for (const CaseResult& c : results)
        for (const PeerResult& p : c.peers)
            for (const auto& [metric, s] : p.metrics) {
                std::printf("%-24s %-18s %-9s %10.2f %10.2f %10.2f", caseName(c.sizes).c_str(), p.peer.c_str(),
                            metric.c_str(), s.median, s.min, s.max);
                if (metric == "total") std::printf(" %12.2f", p.cpu.median);
                std::printf("\n");
            }
}

void printAgainstOpenCv(const std::vector<CaseResult>& results) {
    std::printf("\nWall time per frame, medians in ms; OpenCV = the fused peer, ratios against it\n");
    std::printf("%-24s %6s %9s %9s %9s %9s %9s %7s %9s %9s %6s %6s\n", "case", "MP", "session", "gFG", "gFG filt",
                "OpenCV", "OCV alloc", "memcpy", "sess/OCV", "gFG/OCV", "diff", "diff A");
    for (const CaseResult& c : results) {
        const double cpu = median(c, kCpuPeer);
        std::printf("%-24s %6.2f %9.2f %9.2f %9.2f %9.2f %9.2f %7.2f %9.2f %9.2f %6d %6d\n",
                    caseName(c.sizes).c_str(), megapixels(c.sizes), median(c, kSession), median(c, kOurs),
                    median(c, kOurs, "filter"), cpu, median(c, kAllocatingPeer), median(c, kFloor),
                    median(c, kSession) / cpu, median(c, kOurs) / cpu, differenceOf(c, kCpuPeer),
                    differenceOf(c, kAllocatingPeer));
    }
    std::printf("(diff, diff A: largest difference from guideFilterGpu's output of OpenCV and OpenCV allocating, "
                "in 8-bit steps; memcpy: the memory floor)\n");
}

// Each GPU frame against what this GPU needs at least for it.
void printAgainstGpuFloors(const std::vector<CaseResult>& results) {
    std::printf("\nFrames against this GPU's floors, per frame (stream open and close excluded), medians in ms\n");
    std::printf("%-24s %8s %8s %8s %8s %8s %9s %8s %8s %8s %9s\n", "case", "memory", "floor", "mem/flr", "CPU mem",
                "CPU flr", "CPU ratio", "textures", "tex wait", "floor", "tex/flr");
    for (const CaseResult& c : results) {
        const double memory = median(c, kSession, "frames"), frameFloor = median(c, kFrameFloor);
        const double textures = median(c, kTextures, "frames"), drawFloor = median(c, kDrawFloor);
        std::printf("%-24s %8.2f %8.2f %8.2f %8.2f %8.2f %9.2f %8.2f %8.2f %8.2f %9.2f\n", caseName(c.sizes).c_str(),
                    memory, frameFloor, memory / frameFloor, medianCpu(c, kSession), medianCpu(c, kFrameFloor),
                    medianCpu(c, kSession) / medianCpu(c, kFrameFloor), textures, median(c, kTextures, "wait"),
                    drawFloor, textures / drawFloor);
    }
    std::printf("(memory: a session frame from memory, its floor: widen the rows on one thread, upload, one "
                "full-size draw, read back and narrow, a band of rows at a time, with every buffer and texture kept; textures: a texture "
                "frame, its floor: one full-size draw and its fence wait; CPU: process CPU ms per frame, the "
                "session's over a whole stream)\n");
    std::printf("%-24s %9s %9s %9s %9s %9s\n", "camera frames", "external", "flipped", "textures", "ext/tex",
                "flip/tex");
    for (const CaseResult& c : results) {
        const double external = median(c, kExternal, "frames"), flipped = median(c, kFlippedExternal, "frames"),
                     textures = median(c, kTextures, "frames");
        std::printf("%-24s %9.2f %9.2f %9.2f %9.2f %9.2f\n", caseName(c.sizes).c_str(), external, flipped, textures,
                    external / textures, flipped / textures);
    }
    std::printf("(external: the texture frame with its input as a camera's external texture of the same pixels, "
                "identity transform; flipped: of the picture upside down, with SurfaceTexture's vertical flip)\n");
    std::printf("%-24s %9s %9s %9s %9s %9s\n", "camera frames", "YUV420", "RGBA8", "libyuv", "yuv/rgba",
                "yuv/lyuv");
    for (const CaseResult& c : results) {
        const double yuv = median(c, kYuvFrame), rgba = median(c, kRgbaFrame), route = median(c, kLibyuvRoute);
        std::printf("%-24s %9.2f %9.2f %9.2f %9.2f %9.2f\n", caseName(c.sizes).c_str(), yuv, rgba, route,
                    yuv / rgba, yuv / route);
    }
    std::printf("(YUV420: a session frame of NV21 planes into RGBA8 rows; RGBA8: the frame of the same picture as "
                "RGBA8 rows; libyuv: Android420ToABGR of the planes, then the RGBA8 frame)\n");
    std::printf("%-24s %14s %8s %16s\n", "frame floor phases", "widen+upload", "draw", "read+narrow");
    for (const CaseResult& c : results)
        std::printf("%-24s %14.2f %8.2f %16.2f\n", caseName(c.sizes).c_str(), median(c, kFrameFloor, "widen+upload"),
                    median(c, kFrameFloor, "draw"), median(c, kFrameFloor, "read+narrow"));
}

// The process CPU time per frame of every peer, a column each.
void printCpuTimes(const std::vector<CaseResult>& results) {
    if (results.empty()) return;
    std::printf("\nProcess CPU time per frame (every thread), medians in ms\n%-24s", "case");
    for (const PeerResult& p : results.front().peers) std::printf(" %18s", p.peer.c_str());
    std::printf("\n");
    for (const CaseResult& c : results) {
        std::printf("%-24s", caseName(c.sizes).c_str());
        for (const PeerResult& p : c.peers) std::printf(" %18.2f", p.cpu.median);
        std::printf("\n");
    }
}

// The colour model against the per-channel one on the same path, its 17x17
// window against its 3x3 one, and the bilateral grid (its frames start from
// the previous frame's grid) against the colour model.
void printModelTable(const std::vector<CaseResult>& results) {
    std::printf("\nModels: session extended frames, per frame (session kept open), medians in ms\n");
    std::printf("%-24s %14s %12s %12s %14s %10s %10s %12s %6s\n", "case", "per-channel", "colour r1", "colour r8",
                "colour/per-ch", "r8/r1", "grid", "grid/colour", "diff");
    for (const CaseResult& c : results) {
        const double perChannel = median(c, kExPerChannel), colour = median(c, kExColour);
        const double wide = median(c, kExColourR8), grid = median(c, kExGrid);
        std::printf("%-24s %14.2f %12.2f %12.2f %14.2f %10.2f %10.2f %12.2f %6d\n", caseName(c.sizes).c_str(),
                    perChannel, colour, wide, colour / perChannel, wide / colour, grid, grid / colour,
                    differenceOf(c, kExPerChannel));
    }
    std::printf("(diff: largest difference of the per-channel frames from guideFilterGpu's output, in 8-bit steps)\n");
}

void printTable(const std::vector<CaseResult>& results) {
    printAllMetrics(results);
    printAgainstOpenCv(results);
    printAgainstGpuFloors(results);
    printCpuTimes(results);
}

const ResidentResult* findResident(const std::vector<ResidentResult>& results, const SizeCase& sizes,
                                   const std::string& peer) {
    for (const ResidentResult& r : results)
        if (r.peer == peer && caseName(r.sizes) == caseName(sizes)) return &r;
    return nullptr;
}

// Bytes per input pixel at each size, and what each further pixel costs
// between the two largest (the slope: fixed costs such as the driver's drop out).
void printResident(const std::vector<ResidentResult>& results) {
    if (results.empty()) return;
    std::printf("\nPeak resident memory beyond the caller's images, bytes per input pixel (each peer in a "
                "process of its own)\n%-18s", "peer");
    for (const SizeCase& sizes : kMemoryCases) std::printf(" %9.1f MP", megapixels(sizes));
    std::printf(" %12s %10s\n", "B/px slope", "fixed MB");
    const SizeCase &mid = kMemoryCases[std::size(kMemoryCases) - 2], &large = kMemoryCases[std::size(kMemoryCases) - 1];
    for (size_t i = 0; i < results.size() / std::size(kMemoryCases); ++i) {
        const std::string& peer = results[i].peer;
        std::printf("%-18s", peer.c_str());
        for (const SizeCase& sizes : kMemoryCases) std::printf(" %12.1f", bytesPerPixel(*findResident(results, sizes, peer)));
        const ResidentResult &m = *findResident(results, mid, peer), &l = *findResident(results, large, peer);
        const double slope = ((l.peakKb - l.baselineKb) - (m.peakKb - m.baselineKb)) * 1024.0 / (pixelsOf(large) - pixelsOf(mid));
        const double fixedMb = ((m.peakKb - m.baselineKb) * 1024.0 - slope * pixelsOf(mid)) / (1 << 20);
        std::printf(" %12.1f %10.1f\n", slope, fixedMb);
    }
    std::printf("(the caller's images: the input, guide and output buffers, and the host's textures of the texture "
                "peers; %d runs of each peer, the sessions' streams %d frames)\n", kMemoryRuns, kMemorySessionFrames);
}

bool writeCsv(const std::string& path, const std::vector<CaseResult>& results, const Options& options,
              int threads) {
    std::ofstream csv(path);
    // ratio_to_opencv is against the fused OpenCV peer, ratio_to_floor against
    // the memory floor, the gpu_floor ratios against the floor of the peer's
    // frames on this GPU; the CPU columns are per frame and only on the
    // "total" rows.
    csv << "case,src_width,src_height,small_width,small_height,megapixels,peer,frames_per_run,repetitions,"
           "metric,median_ms,min_ms,max_ms,ratio_to_opencv,ratio_to_floor,threads,cpu_median_ms,cpu_min_ms,"
           "cpu_max_ms,cpu_ratio_to_opencv,max_diff,ratio_to_gpu_floor,cpu_ratio_to_gpu_floor\n";
    for (const CaseResult& c : results) {
        const double cpu = median(c, kCpuPeer), floor = median(c, kFloor), cpuTime = medianCpu(c, kCpuPeer);
        for (const PeerResult& p : c.peers) {
            const char* gpuFloor = gpuFloorOf(p.peer);
            const double gpuFloorMs = gpuFloor ? median(c, gpuFloor) : NAN;
            const double gpuFloorCpu = gpuFloor ? medianCpu(c, gpuFloor) : NAN;
            for (const auto& [metric, s] : p.metrics) {
                const bool total = metric == "total";
                const bool frame = total || metric == "frames";
                char line[700];
                std::snprintf(line, sizeof line,
                              "%s,%d,%d,%d,%d,%.4f,%s,%d,%d,%s,%.3f,%.3f,%.3f,%.4f,%.2f,%d,%.3f,%.3f,%.3f,%.4f,%d,"
                              "%.4f,%.4f\n",
                              caseName(c.sizes).c_str(), c.sizes.srcWidth, c.sizes.srcHeight, c.sizes.smallWidth,
                              c.sizes.smallHeight, megapixels(c.sizes), p.peer.c_str(), p.frames,
                              options.repetitions, metric.c_str(), s.median, s.min, s.max,
                              total ? s.median / cpu : NAN, total ? s.median / floor : NAN, threads,
                              total ? p.cpu.median : NAN, total ? p.cpu.min : NAN, total ? p.cpu.max : NAN,
                              total ? p.cpu.median / cpuTime : NAN, p.largestDifference,
                              frame ? s.median / gpuFloorMs : NAN, total ? p.cpu.median / gpuFloorCpu : NAN);
                csv << line;
            }
        }
    }
    return bool(csv);
}

// Today's frames and the baseline's come in pairs (makeBaselinePeers): each
// pair's wall and CPU time per frame, and the ratios today / baseline, taken
// round by round (the two ran one after the other, under the same load).
struct BaselinePair {
    std::string frames;
    const PeerResult *today, *baseline;
};

Stats ratiosOf(const std::vector<double>& today, const std::vector<double>& baseline) {
    std::vector<double> ratios;
    for (size_t i = 0; i < today.size() && i < baseline.size(); ++i) ratios.push_back(today[i] / baseline[i]);
    return statsOf(ratios);
}
Stats wallRatios(const BaselinePair& p) { return ratiosOf(p.today->wallPerRun, p.baseline->wallPerRun); }
Stats cpuRatios(const BaselinePair& p) { return ratiosOf(p.today->cpuPerRun, p.baseline->cpuPerRun); }

std::vector<BaselinePair> baselinePairs(const CaseResult& c) {
    std::vector<BaselinePair> pairs;
    const size_t prefix = std::strlen(velmora_bench::kTodaySide);
    for (size_t i = 0; i + 1 < c.peers.size(); i += 2)
        pairs.push_back({c.peers[i].peer.substr(prefix), &c.peers[i], &c.peers[i + 1]});
    return pairs;
}

const Stats& wallOf(const PeerResult& p) { return p.metrics.front().second; }

void printAgainstBaseline(const std::vector<CaseResult>& results, const std::string& library) {
    std::printf("\nSession frames against the baseline %s, per frame (sessions kept open), medians in ms,\n"
                "each side in a process of its own, in turns; ratios today / baseline\n", library.c_str());
    std::printf("%-24s %-22s %9s %9s %19s %9s %9s %19s %5s %8s\n", "case", "frames", "wall now", "wall base",
                "ratio (min-max)", "CPU now", "CPU base", "ratio (min-max)", "diff", "differ %");
    for (const CaseResult& c : results)
        for (const BaselinePair& p : baselinePairs(c)) {
            const Stats wall = wallRatios(p), cpu = cpuRatios(p);
            std::printf("%-24s %-22s %9.2f %9.2f %7.3f (%.2f-%.2f) %9.2f %9.2f %7.3f (%.2f-%.2f) %5d %8.4f\n",
                        caseName(c.sizes).c_str(), p.frames.c_str(), wallOf(*p.today).median,
                        wallOf(*p.baseline).median, wall.median, wall.min, wall.max, p.today->cpu.median,
                        p.baseline->cpu.median, cpu.median, cpu.min, cpu.max, p.baseline->largestDifference,
                        100 * p.baseline->differingFraction);
        }
    std::printf("(ratios: the median of the runs' ratios, each run of today's beside the baseline's of the same "
                "round; CPU: the frame's process, every thread; diff: the largest difference of the baseline's "
                "last frame from today's in 8-bit steps over all runs, differ %%: the largest share of values that "
                "differ)\n");
}

bool writeBaselineCsv(const std::string& path, const std::vector<CaseResult>& results, const Options& options,
                      int threads) {
    std::ofstream csv(path);
    csv << "case,src_width,src_height,small_width,small_height,megapixels,frames,frames_per_run,repetitions,threads,"
           "wall_today_ms,wall_today_min_ms,wall_today_max_ms,wall_baseline_ms,wall_baseline_min_ms,"
           "wall_baseline_max_ms,wall_ratio,wall_ratio_min,wall_ratio_max,cpu_today_ms,cpu_today_min_ms,cpu_today_max_ms,cpu_baseline_ms,"
           "cpu_baseline_min_ms,cpu_baseline_max_ms,cpu_ratio,cpu_ratio_min,cpu_ratio_max,max_diff,"
           "differing_fraction,baseline_library\n";
    for (const CaseResult& c : results)
        for (const BaselinePair& p : baselinePairs(c)) {
            const Stats &wallToday = wallOf(*p.today), &wallBase = wallOf(*p.baseline);
            const Stats &cpuToday = p.today->cpu, &cpuBase = p.baseline->cpu;
            const Stats wall = wallRatios(p), cpu = cpuRatios(p);
            char line[900];
            std::snprintf(line, sizeof line,
                          "%s,%d,%d,%d,%d,%.4f,%s,%d,%d,%d,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,%.4f,%.4f,%.4f,%.3f,%.3f,"
                          "%.3f,%.3f,%.3f,%.3f,%.4f,%.4f,%.4f,%d,%.6f,%s\n",
                          caseName(c.sizes).c_str(), c.sizes.srcWidth, c.sizes.srcHeight, c.sizes.smallWidth,
                          c.sizes.smallHeight, megapixels(c.sizes), p.frames.c_str(), p.today->frames,
                          options.repetitions, threads, wallToday.median, wallToday.min, wallToday.max,
                          wallBase.median, wallBase.min, wallBase.max, wall.median, wall.min, wall.max,
                          cpuToday.median, cpuToday.min, cpuToday.max, cpuBase.median, cpuBase.min, cpuBase.max,
                          cpu.median, cpu.min, cpu.max, p.baseline->largestDifference,
                          p.baseline->differingFraction, options.baselineLibrary.c_str());
            csv << line;
        }
    return bool(csv);
}

bool writeResidentCsv(const std::string& path, const std::vector<ResidentResult>& results, int threads) {
    std::ofstream csv(path);
    csv << "case,src_width,src_height,small_width,small_height,megapixels,peer,frames_per_run,runs,threads,"
           "baseline_kb,peak_kb,bytes_per_input_pixel\n";
    for (const ResidentResult& r : results) {
        char line[400];
        std::snprintf(line, sizeof line, "%s,%d,%d,%d,%d,%.4f,%s,%d,%d,%d,%ld,%ld,%.2f\n", caseName(r.sizes).c_str(),
                      r.sizes.srcWidth, r.sizes.srcHeight, r.sizes.smallWidth, r.sizes.smallHeight,
                      megapixels(r.sizes), r.peer.c_str(), r.frames, kMemoryRuns, threads, r.baselineKb, r.peakKb,
                      bytesPerPixel(r));
        csv << line;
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
        else if (arg == "--memory-csv" && hasValue) options.memoryCsvPath = argv[++i];
        else if (arg == "--frames" && hasValue) options.frames = std::atoi(argv[++i]);
        else if (arg == "--no-memory") options.memory = false;
        else if (arg == "--baseline-lib" && hasValue) options.baselineLibrary = argv[++i];
        else if (arg == "--peer" && hasValue) options.peerNames.push_back(argv[++i]);
        else if (arg == "--resident" && i + 2 < argc) {
            options.residentPeer = std::atoi(argv[++i]);
            options.residentCase = std::atoi(argv[++i]);
        } else return false;
    }
    const bool residentCase = options.residentCase < int(std::size(kMemoryCases));
    return options.repetitions >= 1 && options.warmups >= 0 && options.threads >= 0 && options.frames >= 0 &&
           residentCase;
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


// The peers of the timed runs: today's session frames and the baseline's
// with --baseline-lib, else every peer; only those --peer names when given
// (which may also name today's session frames of a kind and model).
std::vector<std::unique_ptr<Peer>> timedPeers(const Options& options) {
    const bool baseline = !options.baselineLibrary.empty();
    const int frames = options.frames > 0 ? options.frames : baseline ? kBaselineFrames : kStreamFrames;
    std::vector<std::unique_ptr<Peer>> peers =
        baseline ? velmora_bench::makeBaselinePeers(options.baselineLibrary, frames) : makePeers(frames);
    if (options.peerNames.empty()) return peers;
    // Today's session frames of each kind and model can be chosen by name too.
    if (!baseline)
        for (std::unique_ptr<Peer>& peer : velmora_bench::makeBaselinePeers("", frames))
            peers.push_back(std::move(peer));
    std::vector<std::unique_ptr<Peer>> chosen;
    for (std::unique_ptr<Peer>& peer : peers)
        if (std::find(options.peerNames.begin(), options.peerNames.end(), peer->name()) != options.peerNames.end())
            chosen.push_back(std::move(peer));
    return chosen;
}

// Times every peer on the cases that --only leaves, prints the tables and
// writes the CSV.
int measureTimes(const Options& options, int threads) {
    std::vector<std::unique_ptr<Peer>> peers = timedPeers(options);
    if (peers.empty()) {
        std::fprintf(stderr, "velmora-bench: no peer of that name\n");
        return 1;
    }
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
    const bool baseline = !options.baselineLibrary.empty();
    if (baseline || !options.peerNames.empty()) {
        // The tables against the other peers need every peer.
        printAllMetrics(results);
        if (baseline) printAgainstBaseline(results, options.baselineLibrary);
    } else {
        printTable(results);
        printModelTable(results);
    }
    if (!(baseline ? writeBaselineCsv(options.csvPath, results, options, threads)
                   : writeCsv(options.csvPath, results, options, threads))) {
        std::fprintf(stderr, "velmora-bench: cannot write %s\n", options.csvPath.c_str());
        return 1;
    }
    std::printf("\nCSV: %s\n", options.csvPath.c_str());
    return 0;
}

int measureMemory(const Options& options, int threads) {
    std::vector<ResidentResult> results;
    if (!measureResident(options, results)) {
        std::fprintf(stderr, "velmora-bench: a resident-memory run failed\n");
        return 1;
    }
    printResident(results);
    if (!writeResidentCsv(options.memoryCsvPath, results, threads)) {
        std::fprintf(stderr, "velmora-bench: cannot write %s\n", options.memoryCsvPath.c_str());
        return 1;
    }
    std::printf("\nCSV: %s\n", options.memoryCsvPath.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parseOptions(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: velmora-bench [--reps N] [--warmup N] [--csv PATH] [--only TEXT] [--threads N]\n"
                     "                     [--frames N] [--memory-csv PATH] [--no-memory] [--peer NAME]...\n"
                     "                     [--baseline-lib PATH]\n");
        return 2;
    }
    if (options.threads > 0 && !limitThreads(options.threads)) {
        std::fprintf(stderr, "velmora-bench: cannot limit the run to %d CPUs\n", options.threads);
        return 1;
    }
    if (options.residentPeer >= 0) return measureResidentHere(options);
    const int threads = cv::getNumThreads();
    std::printf("velmora-bench: %d warm-up + %d measured runs per peer, peers in turn; %s; OpenCV %s with %d threads\n",
                options.warmups, options.repetitions,
                options.threads > 0 ? ("limited to " + std::to_string(options.threads) + " CPUs").c_str()
                                    : "whole machine",
                CV_VERSION, threads);
    const int status = measureTimes(options, threads);
    const bool memory = options.memory && options.baselineLibrary.empty() && options.peerNames.empty();
    return status == 0 && memory ? measureMemory(options, threads) : status;
}
