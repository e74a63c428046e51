// Frames of planes: a packed image described as a frame gives the bytes its
// image gives, per call and on a session, in every format, tight and padded,
// with either spelling of its pixel stride; what only a frame can get wrong is
// refused with -16 and its text before any EGL work.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "algorithm/velmora_gpu_image.h"
#include "algorithm/velmora_gpu_session.h"
#include "byte_difference.h"
#include "caller_image.h"
#include "fault_free_test.h"

namespace fault = velmora_test::fault;
using velmora_test::CallerImage;
using velmora_test::RgbImage;

namespace {

// The status each spoilt request must return, from the one-shot frame call and from the session's
// alike.
constexpr int kInvalid = GUIDE_FILTER_GPU_INVALID_ARGUMENT;
using velmora_test::kBgra;
using velmora_test::kRgb;
using velmora_test::kRgba;

// The one-plane frame of an image; `ownStride` spells the pixel stride out.
GuideFilterGpuFrame frameOf(const GuideFilterGpuImage& image, bool ownStride) {
    // Value-initialised so that planes 1 and 2 stay null: a one-plane format with a second or
    // third plane set is refused, as kRefusals shows.
    GuideFilterGpuFrame frame{};
    frame.structSize = sizeof(frame);
    frame.width = image.width;
    frame.height = image.height;
    frame.pixelFormat = image.pixelFormat;
    // Only the pointer is taken, so the image's buffer must outlive the frame. For an RGBA image
    // the stride is 4 when spelt out and 0 otherwise, and both are valid for the same bytes.
    frame.planes[0] = {image.data, image.rowStride,
                       ownStride ? velmora_test::channelsOf(image.pixelFormat) : 0};
    return frame;
}

// One request, run as images and then as frames. `padding` goes to the input and output as it
// stands and to the guide plus one, so even a tight case has a guide whose rows are not tight: in
// the first, 40 RGB pixels take 120 bytes and the guide's padding is 1.
struct FrameCase {
    const char* name;
    int srcWidth, srcHeight, smallWidth, smallHeight;
    int inputFormat, outputFormat;  // the guide in the input's
    int padding;
    int model;
};

// Each format in and out, tight and padded, every model, the copy path and
// odd sizes; the guide's rows padded one byte more.
const FrameCase kCases[] = {
    {"rgb -> rgb, tight", 101, 60, 40, 20, kRgb, kRgb, 0, GUIDE_FILTER_GPU_MODEL_PER_CHANNEL},
    {"rgb -> rgba, padded, colour", 97, 61, 33, 20, kRgb, kRgba, 5, GUIDE_FILTER_GPU_MODEL_COLOR},
    {"rgba -> bgra, tight, colour", 64, 48, 16, 12, kRgba, kBgra, 0, GUIDE_FILTER_GPU_MODEL_COLOR},
    {"rgba -> rgba, padded", 102, 63, 34, 21, kRgba, kRgba, 7, GUIDE_FILTER_GPU_MODEL_PER_CHANNEL},
    {"bgra -> rgb, padded, copy path", 64, 48, 64, 30, kBgra, kRgb, 3,
     GUIDE_FILTER_GPU_MODEL_PER_CHANNEL},
    {"bgra -> bgra, tight, odd sizes", 37, 29, 11, 9, kBgra, kBgra, 0,
     GUIDE_FILTER_GPU_MODEL_COLOR},
    {"rgb -> bgra, padded, bilateral grid", 120, 90, 40, 30, kRgb, kBgra, 2,
     GUIDE_FILTER_GPU_MODEL_BILATERAL_GRID},
};

// What one call wrote: the whole output buffer, padding included.
std::vector<unsigned char> bytesOf(const CallerImage& image) {
    // Both outputs of a comparison start from the same sentinel fill, so a stray write into the
    // padding by one call shows up as a difference just as a wrong pixel does.
    return std::vector<unsigned char>(image.buffer->data(),
                                      image.buffer->data() + image.buffer->size());
}

using GuideFilterGpuFrames = velmora_test::FaultFreeTest;

// The image calls produce the reference outputs, one per call and one on the session, and the
// frame calls are then held against the one made the same way. One session serves the whole table,
// so its size, formats and model change between cases.
TEST_F(GuideFilterGpuFrames, GiveTheBytesOfTheirImagesPerCallAndOnASession) {
    GuideFilterGpuSession* session = nullptr;
    ASSERT_EQ(guideFilterGpuSessionCreate(&session), 0) << guideFilterGpuLastError();
    uint32_t seed = 11;
    for (const FrameCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const int alignment = velmora_test::imageAlignment(c.srcWidth, c.srcHeight);
        const RgbImage in = velmora_test::patternImage(velmora_test::Pattern::kTexture,
                                                       c.srcWidth, c.srcHeight, alignment, seed);
        // Input and guide share a seed, and the increment comes after both have used it: 11 for
        // the first case, 12 for the second.
        const RgbImage small = velmora_test::guideFor(velmora_test::Pattern::kTexture,
                                                      c.smallWidth, c.smallHeight, seed++);
        const CallerImage input = velmora_test::callerImageOf(in, c.inputFormat, c.padding);
        const CallerImage guide = velmora_test::callerImageOf(small, c.inputFormat, c.padding + 1);
        // Zero eps and radius leave both to the model's defaults, so a case varies by its model
        // alone.
        const GuideFilterGpuOptions options = {sizeof(GuideFilterGpuOptions), 0.0f, c.model, 0, 0, 0, 0.0f};
        // Each call gets an output of its own with the same size, format and padding, so whole
        // buffers can be compared, and a call that wrote nothing would leave the sentinel and
        // fail.
        const auto blank = [&] {
            return velmora_test::blankCallerImage(c.srcWidth, c.srcHeight, c.outputFormat,
                                                  c.padding, velmora_test::kSentinel);
        };
        CallerImage image = blank(), imageOnSession = blank();
        ASSERT_EQ(guideFilterGpuEx(&input.image, &guide.image, &image.image, &options), 0)
            << guideFilterGpuLastError();
        // This runs before the session's frame calls, so for the grid model the session has
        // already solved the same input once when the first of them starts.
        ASSERT_EQ(guideFilterGpuSessionProcessEx(session, &input.image, &guide.image,
                                                 &imageOnSession.image, &options),
                  0)
            << guideFilterGpuLastError();
        for (bool ownStride : {false, true}) {
            SCOPED_TRACE(ownStride ? "pixel stride spelt out" : "pixel stride 0");
            CallerImage framed = blank(), framedOnSession = blank();
            const GuideFilterGpuFrame i = frameOf(input.image, ownStride);
            const GuideFilterGpuFrame g = frameOf(guide.image, ownStride);
            const GuideFilterGpuFrame o = frameOf(framed.image, ownStride);
            const GuideFilterGpuFrame os = frameOf(framedOnSession.image, ownStride);
            ASSERT_EQ(guideFilterGpuFrameEx(&i, &g, &o, &options), 0) << guideFilterGpuLastError();
            // A successful call must leave the error text empty.
            EXPECT_STREQ(guideFilterGpuLastError(), "");
            // The input and guide frames are the ones the one-shot call has just read; only the
            // output differs, so the two results stay separate.
            ASSERT_EQ(guideFilterGpuSessionProcessFrame(session, &i, &g, &os, &options), 0)
                << guideFilterGpuLastError();
            // Exact for the grid model too, because a one-shot call has no earlier frame to start
            // from.
            EXPECT_EQ(bytesOf(framed), bytesOf(image));
            // The grid's session frames start from the previous frame's solution.
            if (c.model == GUIDE_FILTER_GPU_MODEL_BILATERAL_GRID)
                EXPECT_TRUE(velmora_test::withinSessionBound(bytesOf(framedOnSession),
                                                             bytesOf(imageOnSession)));
            else
                EXPECT_EQ(bytesOf(framedOnSession), bytesOf(imageOnSession));
        }
    }
    EXPECT_EQ(guideFilterGpuSessionDestroy(session), 0);
}

// A frame record that grew after this build: the fields it does not know are
// not read.
TEST_F(GuideFilterGpuFrames, TakeALargerRecord) {
    // The known record must come first: the call receives a pointer to it, and the later fields
    // then lie directly in the memory that follows.
    struct LaterFrame {
        GuideFilterGpuFrame known;
        double later[2];
    };
    const RgbImage in =
        velmora_test::patternImage(velmora_test::Pattern::kTexture, 40, 30, 2, 5);
    const RgbImage small = velmora_test::guideFor(velmora_test::Pattern::kTexture, 20, 15, 5);
    const CallerImage input = velmora_test::callerImageOf(in, kRgb, 0);
    const CallerImage guide = velmora_test::callerImageOf(small, kRgb, 0);
    CallerImage image = velmora_test::blankCallerImage(40, 30, kRgb, 0, velmora_test::kSentinel);
    CallerImage framed = velmora_test::blankCallerImage(40, 30, kRgb, 0, velmora_test::kSentinel);
    ASSERT_EQ(guideFilterGpuEx(&input.image, &guide.image, &image.image, nullptr), 0);
    LaterFrame frames[3] = {{frameOf(input.image, false), {1.0, 2.0}},
                            {frameOf(guide.image, false), {1.0, 2.0}},
                            {frameOf(framed.image, false), {1.0, 2.0}}};
    // frameOf has set the size of the ordinary record. Without this line the calls would never see
    // a larger size and the test would show nothing new.
    for (LaterFrame& f : frames) f.known.structSize = sizeof(LaterFrame);
    ASSERT_EQ(guideFilterGpuFrameEx(&frames[0].known, &frames[1].known, &frames[2].known, nullptr),
              0)
        << guideFilterGpuLastError();
    EXPECT_EQ(bytesOf(framed), bytesOf(image));
}

// A frame request with one argument spoilt.
struct FrameRequest {
    // The frames point into these three images, so a request has to stay alive until its call
    // returns. `elsewhere` only lends a non-null address to a plane that should be null.
    CallerImage input, guide, output;
    GuideFilterGpuFrame in{}, small{}, out{};
    unsigned char elsewhere[16] = {};

    // Builds a valid request, so that the one change `spoil` makes is the sole reason for a
    // refusal. The three images differ in format, which lets a refusal's text show that it names
    // the format of the right argument.
    FrameRequest() {
        const RgbImage rgb =
            velmora_test::patternImage(velmora_test::Pattern::kTexture, 101, 60, 2, 9);
        const RgbImage smallRgb = velmora_test::guideFor(velmora_test::Pattern::kTexture, 40, 20, 9);
        // The images are filled before the frames are made, because frameOf copies their data
        // pointers and strides as they are at that moment.
        input = velmora_test::callerImageOf(rgb, kRgba, 0);
        guide = velmora_test::callerImageOf(smallRgb, kRgb, 0);
        output = velmora_test::blankCallerImage(101, 60, kBgra, 0, velmora_test::kSentinel);
        in = frameOf(input.image, false);
        small = frameOf(guide.image, false);
        out = frameOf(output.image, false);
    }
};

// The text leaves out the entry point because each refusal is checked under two names. `spoil` is
// a plain function pointer, so its lambdas cannot capture and reach everything through the
// request.
struct FrameRefusal {
    std::string text;  // after the entry point's name and ": "
    void (*spoil)(FrameRequest&);
};

// The bytes of a frame through its planes, which every call reads.
constexpr int kFrameBytesRead = static_cast<int>(offsetof(GuideFilterGpuFrame, colorSpace));

// The values sit just past a limit where there is one: a guide row is 40 * 3 = 120 bytes, so 119
// is one short. A structSize of -1 must be compared as signed, since as an unsigned size it would
// pass as huge. Stride 8 is refused although it is a multiple of 4. Output width 100 keeps a row
// stride made for 101 pixels, so the row check still passes and the size mismatch is what gets
// reported.
const FrameRefusal kRefusals[] = {
    {"input.structSize " + std::to_string(kFrameBytesRead - 1) + " is below the " +
         std::to_string(kFrameBytesRead) + " bytes read",
     [](FrameRequest& r) { r.in.structSize = kFrameBytesRead - 1; }},
    {"guide.structSize -1 is below the " + std::to_string(kFrameBytesRead) + " bytes read",
     [](FrameRequest& r) { r.small.structSize = -1; }},
    {"output.planes[0].data is null", [](FrameRequest& r) { r.out.planes[0].data = nullptr; }},
    {"guide.pixelFormat 42 is not GUIDE_FILTER_GPU_RGB8, _RGBA8, _BGRA8, _YUV420, _R8, _R16, "
     "_R16F or _R32F",
     [](FrameRequest& r) { r.small.pixelFormat = 42; }},
    {"input.planes[0].pixelStride 3 is not 0 or the 4 bytes of a GUIDE_FILTER_GPU_RGBA8 pixel",
     [](FrameRequest& r) { r.in.planes[0].pixelStride = 3; }},
    {"output.planes[0].pixelStride 8 is not 0 or the 4 bytes of a GUIDE_FILTER_GPU_BGRA8 pixel",
     [](FrameRequest& r) { r.out.planes[0].pixelStride = 8; }},
    {"guide.planes[1].data is not null, but GUIDE_FILTER_GPU_RGB8 has 1 plane",
     [](FrameRequest& r) { r.small.planes[1].data = r.elsewhere; }},
    {"output.planes[2].data is not null, but GUIDE_FILTER_GPU_BGRA8 has 1 plane",
     [](FrameRequest& r) { r.out.planes[2].data = r.elsewhere; }},
    {"guide.planes[0].rowStride 119 is below its 120 bytes of pixels a row",
     [](FrameRequest& r) { r.small.planes[0].rowStride = 119; }},
    {"output size 100x60 differs from the input's 101x60", [](FrameRequest& r) { r.out.width = 100; }},
};

// Each refusal: -16 and its text, the output untouched, no EGL work; on a
// session under the session call's name.
TEST_F(GuideFilterGpuFrames, RefuseWhatOnlyAFrameCanGetWrong) {
    GuideFilterGpuSession* session = nullptr;
    ASSERT_EQ(guideFilterGpuSessionCreate(&session), 0) << guideFilterGpuLastError();
    for (const FrameRefusal& c : kRefusals) {
        SCOPED_TRACE(c.text);
        for (bool onSession : {false, true}) {
            // Comes after the session's creation and before each request, so that the
            // eglGetDisplay count below covers this request alone.
            fault::reset();
            // A fresh request each round, since `spoil` alters it and the output must start out
            // blank for both entry points.
            FrameRequest r;
            c.spoil(r);
            const int status =
                onSession ? guideFilterGpuSessionProcessFrame(session, &r.in, &r.small, &r.out, nullptr)
                          : guideFilterGpuFrameEx(&r.in, &r.small, &r.out, nullptr);
            EXPECT_EQ(status, kInvalid);
            const std::string entry =
                onSession ? "guideFilterGpuSessionProcessFrame: " : "guideFilterGpuFrameEx: ";
            EXPECT_EQ(std::string(guideFilterGpuLastError()), entry + c.text);
            EXPECT_EQ(fault::calls("eglGetDisplay"), 0);
            // `spoil` changes only the frame records, so `r.output` still reaches the real buffer
            // even where the frame's data pointer was set to null.
            EXPECT_TRUE(velmora_test::untouched(r.output));
        }
    }
    // With every argument null, the input is the one reported.
    EXPECT_EQ(guideFilterGpuFrameEx(nullptr, nullptr, nullptr, nullptr), kInvalid);
    EXPECT_STREQ(guideFilterGpuLastError(), "guideFilterGpuFrameEx: input is null");
    // The session must still close normally after refusing every entry of the table.
    EXPECT_EQ(guideFilterGpuSessionDestroy(session), 0);
}

}  // namespace
