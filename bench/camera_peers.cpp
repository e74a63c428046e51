/*
 * Compares three ways of getting a camera picture through a filter session: handing over its YUV
 * planes, converting them with libyuv inside the timed loop, and handing over RGBA converted
 * beforehand. prepare() derives the camera planes from the workload's RGB input and fills the
 * frame records that run() passes on for every frame. The session opens in the first prepare() and
 * lives as long as the peer, so its creation is not in the times.
 */
#include "bench/camera_peers.h"

#include <libyuv.h>

#include <chrono>
#include <string>
#include <vector>

#include "algorithm/velmora_gpu_image.h"
#include "algorithm/velmora_gpu_session.h"

namespace velmora_bench {
namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The last two routes submit the same RGBA frame, so the difference between their times is the
// cost of the conversion.
enum class Route { kYuvFrame, kLibyuvThenRgba, kRgbaFrame };

// The frames of one route through a session opened once.
class CameraPeer : public Peer {
public:
    CameraPeer(Route route, int frames) : route_(route), frames_(frames) {}
    // Session calls are refused off the creating thread, so a peer has to be prepared, run and
    // destroyed on the same one.
    ~CameraPeer() override {
        if (session_ != nullptr) guideFilterGpuSessionDestroy(session_);
    }
    std::string name() const override {
        switch (route_) {
            case Route::kYuvFrame: return "camera YUV420 frame";
            case Route::kLibyuvThenRgba: return "camera libyuv + RGBA8 frame";
            case Route::kRgbaFrame: return "camera RGBA8 frame";
        }
        return "";
    }
    int framesPerRun() const override { return frames_; }
    bool prepare(const Workload& w, std::string& error) override {
        // Later calls, for other sizes, keep the open session and only renew the buffers and
        // records.
        if (session_ == nullptr && guideFilterGpuSessionCreate(&session_) != 0) {
            error = std::string("session: ") + guideFilterGpuLastError();
            return false;
        }
        // The cast comes first so that the whole product is computed in size_t.
        rgba_.assign(size_t(w.srcWidth) * w.srcHeight * 4, 0);
        result_.assign(rgba_.size(), 0);
        // Has to follow the sizing of result_, whose address it stores in output_, and precede the
        // conversion, which reads the planes and strides it sets.
        makeCameraFrame(w);
        // The RGBA8 route's input is the camera frame's picture, as libyuv gives it.
        convertWithLibyuv(w);
        return true;
    }
    bool run(Workload& w, Sample& sample, std::string& error) override {
        const Clock::time_point start = Clock::now();
        int status = 0;
        for (int i = 0; status == 0 && i < frames_; ++i) {
            // Inside the loop and the clock, so each frame of this route pays for its own
            // conversion.
            if (route_ == Route::kLibyuvThenRgba) convertWithLibyuv(w);
            status = guideFilterGpuSessionProcessFrame(session_, inputFrame(w), &guide_, &output_,
                                                       nullptr);
        }
        sample.total = msSince(start);
        if (status != 0) error = name() + ": " + guideFilterGpuLastError();
        return status == 0;
    }

private:
    // NV21 planes of the workload's input (libyuv's BT.601 limited matrix).
    void makeCameraFrame(const Workload& w) {
        // Chroma sizes round up so that odd edges keep a sample: a 5x3 picture gets 3x2 chroma, 12
        // interleaved bytes.
        const int cw = (w.srcWidth + 1) / 2, ch = (w.srcHeight + 1) / 2;
        y_.assign(size_t(w.srcWidth) * w.srcHeight, 0);
        vu_.assign(size_t(cw) * ch * 2, 0);
        std::vector<uint8_t> u(size_t(cw) * ch), v(u.size());
        // RAW is libyuv's name for bytes in R, G, B order.
        libyuv::RAWToI420(w.input.data(), int(w.rowPitch), y_.data(), w.srcWidth, u.data(), cw,
                          v.data(), cw, w.srcWidth, w.srcHeight);
        // Passing V as the first plane gives the V, U, V, U order of NV21.
        libyuv::MergeUVPlane(v.data(), cw, u.data(), cw, vu_.data(), cw * 2, cw, ch);
        yuv_ = GuideFilterGpuFrame{};
        yuv_.structSize = sizeof(GuideFilterGpuFrame);
        yuv_.width = w.srcWidth;
        yuv_.height = w.srcHeight;
        yuv_.pixelFormat = GUIDE_FILTER_GPU_YUV420;
        yuv_.planes[0] = {y_.data(), w.srcWidth, 1};
        // U starts one byte into the interleaved plane and V at its beginning; both advance 2
        // bytes a sample.
        yuv_.planes[1] = {vu_.data() + 1, cw * 2, 2};
        yuv_.planes[2] = {vu_.data(), cw * 2, 2};
        // Has to name the matrix and range that RAWToI420 used above, or the colours would be
        // decoded differently from how they were encoded.
        yuv_.colorSpace = GUIDE_FILTER_GPU_COLOR_SPACE_BT601;
        yuv_.range = GUIDE_FILTER_GPU_RANGE_LIMITED;
        // The guide is not copied: the record points into the workload, whose guide buffer must
        // stay in place until the last run. The cast is there because frames hold a non-const
        // pointer for inputs and outputs alike.
        guide_ = frameOf(const_cast<unsigned char*>(w.guide.data()), w.smallWidth, w.smallHeight,
                         int(w.guidePitch), GUIDE_FILTER_GPU_RGB8);
        output_ = frameOf(result_.data(), w.srcWidth, w.srcHeight, w.srcWidth * 4,
                          GUIDE_FILTER_GPU_RGBA8);
    }
    // What a camera app does today: libyuv at its fastest path for this layout.
    void convertWithLibyuv(const Workload& w) {
        // libyuv names ABGR by the little-endian word, so the bytes in memory are R, G, B, A, as
        // the RGBA8 record below declares.
        libyuv::Android420ToABGR(y_.data(), w.srcWidth, vu_.data() + 1, yuv_.planes[1].rowStride,
                                 vu_.data(), yuv_.planes[2].rowStride, 2, rgba_.data(),
                                 w.srcWidth * 4, w.srcWidth, w.srcHeight);
        rgbaFrame_ = frameOf(rgba_.data(), w.srcWidth, w.srcHeight, w.srcWidth * 4,
                             GUIDE_FILTER_GPU_RGBA8);
    }
    const GuideFilterGpuFrame* inputFrame(const Workload&) const {
        return route_ == Route::kYuvFrame ? &yuv_ : &rgbaFrame_;
    }
    // Describes a single-plane picture; value-initialisation leaves the remaining planes and
    // fields zero.
    static GuideFilterGpuFrame frameOf(unsigned char* data, int width, int height, int stride,
                                       int format) {
        GuideFilterGpuFrame f{};
        f.structSize = sizeof(GuideFilterGpuFrame);
        f.width = width;
        f.height = height;
        f.pixelFormat = format;
        f.planes[0] = {data, stride, 0};
        return f;
    }

    Route route_;
    int frames_;
    GuideFilterGpuSession* session_ = nullptr;
    // The frame records point into these vectors, so resizing one means refilling its record, as
    // prepare() does.
    std::vector<uint8_t> y_, vu_, rgba_, result_;
    GuideFilterGpuFrame yuv_{}, rgbaFrame_{}, guide_{}, output_{};
};

}  // namespace

// The peers share no session: each opens its own when it is first prepared.
std::unique_ptr<Peer> makeYuvFramePeer(int frames) {
    return std::make_unique<CameraPeer>(Route::kYuvFrame, frames);
}
std::unique_ptr<Peer> makeLibyuvRoutePeer(int frames) {
    return std::make_unique<CameraPeer>(Route::kLibyuvThenRgba, frames);
}
std::unique_ptr<Peer> makeRgbaFramePeer(int frames) {
    return std::make_unique<CameraPeer>(Route::kRgbaFrame, frames);
}

}  // namespace velmora_bench
