#pragma once

#include <memory>
#include <string>
#include <vector>

namespace velmora_bench {

// One size pair with its images, laid out as guideFilterGpu expects them.
// `reference` is guideFilterGpu's output, kept once that peer has run; while
// it is empty (the memory runs) no output is checked.
struct Workload {
    int srcWidth = 0, srcHeight = 0, smallWidth = 0, smallHeight = 0;
    size_t rowPitch = 0, guidePitch = 0;
    std::vector<unsigned char> input, guide, output, reference;
};

// What one run of a peer measured, in milliseconds: "total" always, plus any
// phases the peer reports (in the order of Peer::phaseNames). The process CPU
// time of the run is taken around it by the caller, unless the peer gives its
// own in `cpu` (a peer whose frames run in another process).
struct Sample {
    double total = 0;
    std::vector<double> phases;
    double cpu = -1;
};

// How two outputs differ over the pixels of the rows (the padding bytes are
// not compared): the largest difference in 8-bit steps, and how many of the
// values differ at all.
struct RowDifference {
    int largest = 0;
    size_t differing = 0, values = 0;
};
RowDifference rowDifference(const Workload& w, const std::vector<unsigned char>& a,
                            const std::vector<unsigned char>& b);

// Something measured on every workload. A run may process several frames;
// the table shows time per frame.
class Peer {
public:
    virtual ~Peer() = default;
    virtual std::string name() const = 0;
    virtual std::vector<std::string> phaseNames() const { return {}; }
    virtual int framesPerRun() const { return 1; }
    // Makes the images a host would hold in its own form before it calls
    // (the texture peers' RGBA8 textures); they count as the caller's images.
    virtual bool makeHostImages(const Workload&, std::string&) { return true; }
    // Sets up what the runs share (buffers, plans); false when the peer cannot run.
    virtual bool prepare(const Workload&, std::string&) { return true; }
    // One measured run; a filtering peer writes its result into workload.output.
    virtual bool run(Workload& workload, Sample& sample, std::string& error) = 0;
    // True when run() leaves a filtered image in workload.output.
    virtual bool writesOutput() const { return false; }
    // Checks the last run's result where it must equal workload.reference;
    // called outside the measured time.
    virtual bool verify(const Workload&, std::string&) { return true; }
    // For a peer that compares its output with a peer of its own rather than
    // with guideFilterGpu's: the largest difference over its runs in 8-bit
    // steps and the largest fraction of the values that differ.
    virtual bool differenceFromPair(int&, double&) const { return false; }
};

// True when `output` is guideFilterGpu's `reference` as a session frame may
// be: one step off on at most 0.5 % of the bytes.
bool withinSessionBound(const std::vector<unsigned char>& output,
                        const std::vector<unsigned char>& reference);

// guideFilterGpu per frame, with its config / filter / release phases taken
// from the library's timing record.
std::unique_ptr<Peer> makeGuideFilterGpuPeer();
// A stream of `frames` frames through one guided-filter session (open, the
// frames, close), per frame; every stream's last frame must equal
// guideFilterGpu's output.
std::unique_ptr<Peer> makeSessionPeer(int frames);
// The same filter written with OpenCV on the CPU, float intermediates, fresh
// full-size float images on every call and a single-threaded combine.
std::unique_ptr<Peer> makeAllocatingOpenCvPeer();
// The strongest OpenCV version: buffers made once per size pair, and the
// bilinear upsampling of the means, the multiply-add and the saturation fused
// into one pass over row stripes on OpenCV's thread pool.
std::unique_ptr<Peer> makeFusedOpenCvPeer();
// The same stream as texture frames: the host's RGBA8 textures in a context
// of its own, filtered through a session that shares it, per frame, with the
// fence wait as a phase; the last output must equal guideFilterGpu's.
std::unique_ptr<Peer> makeTextureSessionPeer(int frames);
// The same frames with the input as a camera's external texture of the same
// pixels (an EGL image of the host's RGBA8 input, identity transform).
std::unique_ptr<Peer> makeExternalSessionPeer(int frames);
// The same with the picture upside down in the EGL image and SurfaceTexture's
// usual matrix, the vertical flip.
std::unique_ptr<Peer> makeFlippedExternalSessionPeer(int frames);
// What a frame from memory costs at least on this GPU: the input's rows
// widened to RGBA on one thread (as the session widens them) and uploaded
// into a texture kept across frames, one full-size draw of it into a kept
// output texture, read back through a kept pack buffer and narrowed into the
// output; the rows pass a band at a time both ways (the faster way here).
std::unique_ptr<Peer> makeFrameFloorPeer();
// What a texture frame costs at least on this GPU: one draw that fetches the
// host's full-size input into its output, and the fence wait.
std::unique_ptr<Peer> makeDrawFloorPeer();
// memcpy of the full-size image in and out: no filter can be faster.
std::unique_ptr<Peer> makeMemoryFloorPeer();

// The allocating OpenCV filter on the workload, 8-bit RGB out at the
// workload's row pitch.
void openCvGuidedFilter(const Workload& workload, std::vector<unsigned char>& output);

}  // namespace velmora_bench
