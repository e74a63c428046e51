// A session's life: what it creates and deletes, failures inside a frame or at
// set-up, calls from other threads, stale handles, and a context or display
// taken away between frames.

#include <EGL/egl.h>
#include <GLES3/gl31.h>
#include <android/log.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "algorithm/guide_filter/gpu_guide_filter_session.h"
#include "algorithm/velmora_gpu_handle.h"
#include "algorithm/velmora_gpu_session.h"
#include "gl_fault.h"
#include "log_capture.h"
#include "session_frame.h"

namespace fault = velmora_test::fault;
using velmora_test::Frame;
using velmora_test::Sizes;
using velmora_test::untouched;

namespace {

// The status expected when the pipeline itself fails, from the C calls and from the session class
// alike. Wrong threads and bad handles have codes of their own.
constexpr int kFilterFailed = -11;

// Source width and height, then the guide's. Both ratios are exactly 3 here: 120 / 40 and 90 / 30.
const Sizes kWhole = {120, 90, 40, 30};
// Source and guide are equally large, so there is nothing to scale down.
const Sizes kCopy = {48, 32, 48, 32};
// Neither ratio is whole: 125 / 40 is 3.125 and 91 / 30 is about 3.03.
const Sizes kFractional = {125, 91, 40, 30};

// Owns at most one session. A test that destroys it itself must set the pointer back to null, or
// TearDown destroys a stale handle and fails on the status it gets back.
class GuideFilterSessionLifecycle : public ::testing::Test {
protected:
    // Fault settings and call counters belong to the fault namespace, not to the fixture, so they
    // are cleared on both sides of a test to keep one from leaking into the next.
    void SetUp() override { fault::reset(); }
    void TearDown() override {
        if (session != nullptr) {
            EXPECT_EQ(guideFilterGpuSessionDestroy(session), 0);
        }
        fault::reset();
    }
    // The assertion returns from this helper only; after a failure the calling test still runs on.
    void create() { ASSERT_EQ(guideFilterGpuSessionCreate(&session), 0) << capture.dump(); }

    velmora_test::LogCapture capture;
    GuideFilterGpuSession* session = nullptr;
};

TEST_F(GuideFilterSessionLifecycle, ReusesWhatItMadeAndDestroyLeavesNothing) {
    create();
    // More compute size pairs than the cache keeps, so that entries are evicted.
    const Sizes stream[] = {kWhole, kCopy, kFractional, {130, 90, 40, 30}, {120, 95, 40, 30},
                            {121, 91, 40, 30}, kWhole};
    // All seven frames go through one session. The stream ends on kWhole, the size it began with,
    // so that size has to work again after others have passed through the cache.
    for (const Sizes& sizes : stream) {
        Frame frame(sizes);
        std::vector<unsigned char> output = frame.blankOutput();
        ASSERT_EQ(frame.run(session, output), 0) << capture.dump();
    }
    // Same sizes again: no GL object is made, only pixels move.
    const fault::GlObjects before = fault::createdGlObjects();
    // Has the size of the stream's last frame, so whatever that frame needed is still there to be
    // reused.
    Frame again(kWhole, 2);
    std::vector<unsigned char> output = again.blankOutput();
    ASSERT_EQ(again.run(session, output), 0);
    // Compares the descriptions, not the totals, so a failure prints which objects were made.
    EXPECT_EQ(fault::describe(fault::createdGlObjects()), fault::describe(before));

    EXPECT_EQ(guideFilterGpuSessionDestroy(session), 0);
    session = nullptr;
    // Guards the next check: if the counters saw no objects at all, a live count of zero would
    // prove nothing.
    EXPECT_GT(fault::createdGlObjects().total(), 0);
    EXPECT_EQ(fault::liveGlObjects().total(), 0) << fault::describe(fault::liveGlObjects());
    EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
    EXPECT_EQ(capture.count("", ANDROID_LOG_ERROR), 0) << capture.dump();
}

// Extended frames of each window kind and pair of formats: once a stream has
// made its pipelines, a frame of the same sizes makes no GL object, also when
// it alternates between the cross and a box window.
TEST_F(GuideFilterSessionLifecycle, ExtendedFramesReuseTheirPipelinesForEachWindowAndFormat) {
    create();
    struct Stream {
        const char* what;
        Sizes sizes;
        int inputFormat, outputFormat;
    };
    const Stream streams[] = {
        {"rgb8 -> rgb8", kWhole, GUIDE_FILTER_GPU_RGB8, GUIDE_FILTER_GPU_RGB8},
        {"rgba8 -> bgra8", kFractional, GUIDE_FILTER_GPU_RGBA8, GUIDE_FILTER_GPU_BGRA8},
        {"bgra8 -> rgb8, copy path", kCopy, GUIDE_FILTER_GPU_BGRA8, GUIDE_FILTER_GPU_RGB8},
    };
    // The rows differ only in the model and the fourth field, so a change in the objects made
    // comes from one of those two.
    const GuideFilterGpuOptions windows[] = {
        {sizeof(GuideFilterGpuOptions), 0.0f, GUIDE_FILTER_GPU_MODEL_PER_CHANNEL, 0, 0, 0, 0.0f},
        {sizeof(GuideFilterGpuOptions), 0.0f, GUIDE_FILTER_GPU_MODEL_PER_CHANNEL, 2, 0, 0, 0.0f},
        {sizeof(GuideFilterGpuOptions), 0.0f, GUIDE_FILTER_GPU_MODEL_COLOR, 0, 0, 0, 0.0f},
    };
    for (const Stream& stream : streams) {
        SCOPED_TRACE(stream.what);
        // Indexed by the format constant, which works only while GUIDE_FILTER_GPU_RGB8 is 0 and
        // the two four-byte formats are 1 and 2.
        const int bytes[] = {3, 4, 4};
        // Describes a tightly packed image: 125 RGBA pixels give a pitch of 500 bytes. The const
        // is cast away because inputs and outputs share one descriptor type.
        const auto image = [&](const void* data, int width, int height, int format) {
            return GuideFilterGpuImage{const_cast<void*>(data), width, height,
                                       width * bytes[format], format};
        };
        const Sizes& s = stream.sizes;
        // Room for four bytes per pixel whatever the format, so the three-byte formats simply
        // leave the tail unused. The cast comes first so that the product is computed in size_t.
        std::vector<unsigned char> in(static_cast<size_t>(s.srcWidth) * s.srcHeight * 4, 90);
        std::vector<unsigned char> small(static_cast<size_t>(s.smallWidth) * s.smallHeight * 4, 60);
        // Gives the source a pattern in place of the flat fill. The values run from 0 to 250 and
        // repeat after 251 bytes, which is no multiple of the pixel sizes 3 and 4.
        for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<unsigned char>(i * 7 % 251);
        std::vector<unsigned char> out(static_cast<size_t>(s.srcWidth) * s.srcHeight * 4, 0);
        const GuideFilterGpuImage input = image(in.data(), s.srcWidth, s.srcHeight, stream.inputFormat);
        const GuideFilterGpuImage guide =
            image(small.data(), s.smallWidth, s.smallHeight, stream.inputFormat);
        const GuideFilterGpuImage output =
            image(out.data(), s.srcWidth, s.srcHeight, stream.outputFormat);
        // Runs the windows one after another, so repeated calls also switch between window kinds.
        // A failed assertion leaves only this lambda.
        const auto runAll = [&] {
            for (const GuideFilterGpuOptions& options : windows)
                ASSERT_EQ(guideFilterGpuSessionProcessEx(session, &input, &guide, &output, &options), 0)
                    << guideFilterGpuLastError();
        };
        runAll();  // makes the pipelines and programs of each window kind
        runAll();  // the colour model and the box window share the box's pipeline
        const fault::GlObjects before = fault::createdGlObjects();
        // The snapshot was taken after two full rounds. A pipeline that was dropped and rebuilt on
        // switching windows would raise the counters in this third one.
        runAll();
        EXPECT_EQ(fault::describe(fault::createdGlObjects()), fault::describe(before));
    }
}

struct FaultCase {
    const char* function;
    // What the failing call reports: an error code for calls such as glReadPixels, or the returned
    // value itself for glCheckFramebufferStatus.
    long value;
    // Calls let through before the fault strikes: with 2, the third call fails.
    int skip;
    // How many calls then fail. A count of -1 keeps the fault on until the next reset, as the
    // eglInitialize case needs.
    int count = 1;
};

TEST_F(GuideFilterSessionLifecycle, FailedCreateLeavesNothingAndCanBeRetried) {
    const FaultCase cases[] = {
        {"eglInitialize", EGL_NOT_INITIALIZED, 0, -1},  // no display initialises
        {"glCreateShader", 0, 0},   // the half-float rounding probe's
        {"glCreateShader", 0, 5},   // a later one
        {"glCreateProgram", 0, 2},
        {"glLinkProgram", 0, 1},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(std::string(c.function) + " after " + std::to_string(c.skip));
        // Clears the previous case's fault and counts, so that `skip` starts from this create's
        // first call.
        fault::reset();
        fault::failCall(c.function, c.value, c.skip, c.count);
        // Not null beforehand, so that the test sees create write null.
        GuideFilterGpuSession* failed = reinterpret_cast<GuideFilterGpuSession*>(&capture);
        EXPECT_EQ(guideFilterGpuSessionCreate(&failed), kFilterFailed);
        EXPECT_EQ(failed, nullptr);
        // A create that failed half way must have deleted the shaders and programs it had already
        // made.
        EXPECT_EQ(fault::liveGlObjects().total(), 0) << fault::describe(fault::liveGlObjects());
        EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
        EXPECT_TRUE(capture.contains("guide filter session open fail", ANDROID_LOG_ERROR));
    }
    // With the faults gone, the same process must be able to open a session, so the failed
    // attempts may leave nothing behind that blocks it. TearDown destroys this one.
    fault::reset();
    create();
}

TEST_F(GuideFilterSessionLifecycle, FailedFrameKeepsTheOutputAndTheNextFrameIsRight) {
    // Each case uses a size pair of its own, so that its faults meet the
    // building of that pair's downscale program and targets.
    struct FrameFault {
        FaultCase fault;
        Sizes sizes;
    };
    const FrameFault cases[] = {
        {{"glReadPixels", GL_OUT_OF_MEMORY, 0}, kWhole},
        {{"glDrawElements", GL_OUT_OF_MEMORY, 2}, kCopy},  // the last draw
        {{"glDispatchCompute", GL_OUT_OF_MEMORY, 1}, {120, 90, 40, 30}},  // the combine
        {{"glShaderSource", 0, 0}, kFractional},          // the downscale program
        {{"glCheckFramebufferStatus", GL_FRAMEBUFFER_UNSUPPORTED, 0}, {100, 80, 50, 40}},
    };
    // The expected pictures are all made before the session exists and before a fault is armed, so
    // no fault can spoil them.
    std::vector<Frame> frames;
    for (const FrameFault& c : cases) {
        frames.emplace_back(c.sizes);
        frames.back().makeReference();
    }
    create();
    // One session goes through all the faults. Each round arms a fault, expects the frame to fail
    // with its output unwritten, clears the fault and runs the same frame again.
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].fault.function);
        const Frame& frame = frames[i];
        std::vector<unsigned char> output = frame.blankOutput();
        // Armed right before the frame, so that `skip` counts this frame's calls and not those
        // made while the session was created.
        fault::failCall(cases[i].fault.function, cases[i].fault.value, cases[i].fault.skip);
        EXPECT_EQ(frame.run(session, output), kFilterFailed);
        EXPECT_TRUE(untouched(output));
        fault::reset();
        // Same sizes and same session as the failed run, so anything that run left half built must
        // be rebuilt here, not reused.
        EXPECT_EQ(frame.run(session, output), 0) << capture.dump();
        EXPECT_TRUE(velmora_test::withinSessionBound(output, frame.expected));
    }
}

// The read-back goes a band of rows at a time; one that fails after the first
// band leaves whole rows of the result, then the rest of the output untouched.
TEST_F(GuideFilterSessionLifecycle, ReadBackFailingPartWayLeavesResultRowsThenUntouchedRows) {
    Frame frame({1000, 600, 250, 150});  // rows of 4000 RGBA bytes: several bands
    frame.makeReference();
    create();
    std::vector<unsigned char> output = frame.blankOutput();
    // Lets the first band through and fails the second.
    fault::failCall("glReadPixels", GL_OUT_OF_MEMORY, 1);
    EXPECT_EQ(frame.run(session, output), kFilterFailed);
    // Shows that the frame really took more than one band. With a single read the fault would
    // never have been reached.
    EXPECT_GE(fault::calls("glReadPixels"), 2);
    // The rows are equally long, so the buffer's size divided by the height gives the bytes per
    // row.
    const size_t pitch = output.size() / frame.sizes.srcHeight;
    const auto rowOf = [pitch](const std::vector<unsigned char>& image, int y) {
        return std::vector<unsigned char>(image.begin() + y * pitch,
                                          image.begin() + (y + 1) * pitch);
    };
    // Counts the leading rows that hold anything but the initial fill. The height is tested first,
    // so rowOf never reads past the end of the buffer.
    int resultRows = 0;
    while (resultRows < frame.sizes.srcHeight && !untouched(rowOf(output, resultRows)))
        ++resultRows;
    // Both bounds matter: no rows at all would mean that the first band was lost, and all of them
    // that the failure came too late to test anything.
    EXPECT_GT(resultRows, 0);
    EXPECT_LT(resultRows, frame.sizes.srcHeight);
    // Cuts the same leading rows out of the output and the expected picture, so only finished rows
    // are compared.
    const auto rows = [&](const std::vector<unsigned char>& image) {
        return std::vector<unsigned char>(image.begin(), image.begin() + resultRows * pitch);
    };
    EXPECT_TRUE(velmora_test::withinSessionBound(rows(output), rows(frame.expected)));
    EXPECT_TRUE(
        untouched(std::vector<unsigned char>(output.begin() + resultRows * pitch, output.end())));
    fault::reset();
    EXPECT_EQ(frame.run(session, output), 0) << capture.dump();
    EXPECT_TRUE(velmora_test::withinSessionBound(output, frame.expected));
}

TEST_F(GuideFilterSessionLifecycle, CallsFromAnotherThreadAreRefusedWithoutTouchingGl) {
    Frame frame(kWhole);
    frame.makeReference();
    create();
    std::vector<unsigned char> output = frame.blankOutput();
    // Taken after create, so any increase comes from the calls made on the other thread.
    const int eglCalls = fault::calls("eglMakeCurrent");
    const int draws = fault::calls("glDrawElements");
    // Both start as success, so the refusals checked below must have been written by the thread.
    // Reading them after join needs no lock.
    int processStatus = 0;
    int destroyStatus = 0;
    std::thread other([&] {
        processStatus = frame.run(session, output);
        destroyStatus = guideFilterGpuSessionDestroy(session);
    });
    other.join();
    EXPECT_EQ(processStatus, GUIDE_FILTER_GPU_SESSION_WRONG_THREAD);
    EXPECT_EQ(destroyStatus, GUIDE_FILTER_GPU_SESSION_WRONG_THREAD);
    // One message for the frame and one for the destroy.
    EXPECT_EQ(capture.count("called off the thread that created it", ANDROID_LOG_ERROR), 2)
        << capture.dump();
    EXPECT_TRUE(untouched(output));
    EXPECT_EQ(fault::calls("eglMakeCurrent"), eglCalls);
    EXPECT_EQ(fault::calls("glDrawElements"), draws);
    // The owner goes on as before.
    ASSERT_EQ(frame.run(session, output), 0);
    // Also shows that the refused destroy left the session alive, since the owner's frame still
    // comes out right.
    EXPECT_TRUE(velmora_test::withinSessionBound(output, frame.expected));
}

// Drives the session class directly, without the C handles in front of it, to check its own rules
// on threads and call order.
TEST(GuideFilterSessionClass, RefusesAnotherThreadAndCallsOutOfOrder) {
    velmora_test::LogCapture capture;
    Frame frame(kWhole);
    std::vector<unsigned char> output = frame.blankOutput();
    velmora::CGuideFilterSession filter;
    EXPECT_EQ(filter.process(frame.request(output.data())), kFilterFailed);  // not open
    // Closing a session that was never opened counts as success, unlike processing with one.
    EXPECT_EQ(filter.close(), 0);
    ASSERT_EQ(filter.open(), 0) << capture.dump();
    // The refused second open must not disturb the first: the same object still processes a frame
    // further down.
    EXPECT_EQ(filter.open(), kFilterFailed);  // already open
    velmora::CGuideFilterSession second;
    EXPECT_EQ(second.open(), 0);  // sessions do not exclude each other
    int statuses[2] = {0, 0};
    std::thread other([&] {
        statuses[0] = filter.process(frame.request(output.data()));
        statuses[1] = filter.close();
    });
    other.join();
    EXPECT_EQ(statuses[0], velmora::kGuideFilterSessionWrongThread);
    EXPECT_EQ(statuses[1], velmora::kGuideFilterSessionWrongThread);
    EXPECT_TRUE(untouched(output));
    // The close from the other thread was refused, so the session must still be open here.
    EXPECT_TRUE(filter.isOpen());
    EXPECT_EQ(filter.process(frame.request(output.data())), 0);
    EXPECT_EQ(filter.close(), 0);
    EXPECT_FALSE(filter.isOpen());
    EXPECT_EQ(second.close(), 0);
}

TEST_F(GuideFilterSessionLifecycle, UnknownHandlesAreRefused) {
    EXPECT_EQ(guideFilterGpuSessionCreate(nullptr), GUIDE_FILTER_GPU_SESSION_BAD_HANDLE);
    Frame frame(kWhole);
    std::vector<unsigned char> output = frame.blankOutput();
    // The address of a live object that no create call ever returned. It has to be turned away as
    // a handle, not read as a session.
    GuideFilterGpuSession* never = reinterpret_cast<GuideFilterGpuSession*>(&output);
    create();
    // Keeps the old handle value after the destroy. No other session is created before it is used,
    // so the address cannot have been given out again.
    GuideFilterGpuSession* destroyed = session;
    ASSERT_EQ(guideFilterGpuSessionDestroy(session), 0);
    session = nullptr;
    for (GuideFilterGpuSession* handle : {static_cast<GuideFilterGpuSession*>(nullptr), never,
                                          destroyed}) {
        EXPECT_EQ(frame.run(handle, output), GUIDE_FILTER_GPU_SESSION_BAD_HANDLE);
        EXPECT_EQ(guideFilterGpuSessionDestroy(handle), GUIDE_FILTER_GPU_SESSION_BAD_HANDLE);
    }
    EXPECT_TRUE(untouched(output));
}

TEST_F(GuideFilterSessionLifecycle, LeavesNothingCurrentBetweenCalls) {
    Frame frame(kFractional);
    frame.makeReference();
    create();
    EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
    // Two rounds, so that both the frame that builds the pipeline and the one that reuses it must
    // release the context.
    for (int i = 0; i < 2; ++i) {
        std::vector<unsigned char> output = frame.blankOutput();
        ASSERT_EQ(frame.run(session, output), 0) << capture.dump();
        EXPECT_TRUE(velmora_test::withinSessionBound(output, frame.expected));
        EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
    }
}

TEST_F(GuideFilterSessionLifecycle, GuideFilterGpuElsewhereKeepsTheSessionsDisplay) {
    Frame frame(kWhole);
    frame.makeReference();
    create();
    std::vector<unsigned char> output = frame.blankOutput();
    // guideFilterGpu on another thread shares the display the session's context
    // belongs to, and leaves it initialised.
    std::vector<unsigned char> elsewhere = frame.blankOutput();
    std::thread other([&] {
        // This call takes height before width, the opposite of the order in Sizes.
        EXPECT_EQ(guideFilterGpu(frame.input.data(), frame.guide.data(), elsewhere.data(),
                                 kWhole.srcHeight, kWhole.srcWidth, kWhole.smallHeight,
                                 kWhole.smallWidth),
                  0);
    });
    other.join();
    // Compared byte for byte, whereas the session's own frame below only has to stay within its
    // bound.
    EXPECT_EQ(elsewhere, frame.expected);
    ASSERT_EQ(frame.run(session, output), 0) << capture.dump();
    EXPECT_TRUE(velmora_test::withinSessionBound(output, frame.expected));
    EXPECT_FALSE(capture.contains("lost its EGL display", ANDROID_LOG_ERROR));
    EXPECT_EQ(guideFilterGpuSessionDestroy(session), 0);
    session = nullptr;
    EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
}

// A host that terminates the display takes the session's context along: its
// frames fail (output untouched), and a destroy that then succeeds says so
// with an empty last error, as every success does.
TEST_F(GuideFilterSessionLifecycle, DestroyAfterTheHostTerminatedTheDisplayLeavesNoError) {
    Frame frame(kWhole);
    create();
    // Ends the default display, which the session's context belongs to, without telling the
    // session.
    ASSERT_EQ(eglTerminate(eglGetDisplay(EGL_DEFAULT_DISPLAY)), EGL_TRUE);
    std::vector<unsigned char> output = frame.blankOutput();
    EXPECT_EQ(frame.run(session, output), kFilterFailed);
    EXPECT_TRUE(untouched(output));
    EXPECT_STRNE(guideFilterGpuLastError(), "");
    // The destroy still succeeds and uses up the handle, so the pointer is cleared next to keep
    // TearDown from destroying it again.
    EXPECT_EQ(guideFilterGpuSessionDestroy(session), 0);
    session = nullptr;
    EXPECT_STREQ(guideFilterGpuLastError(), "");
    EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
}

}  // namespace
