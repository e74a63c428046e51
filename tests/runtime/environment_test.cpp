/*
 * Drives OpenGLESEnvironment through real EGL and GL calls, with chosen calls made to fail or
 * extension strings changed, and checks which context strategy results, the status codes, the call
 * counts and the exact log records. A test arms faults, clears the capture, builds an environment,
 * then compares the captured records in order with an expected list. Fault settings, call counters
 * and the log level outlive a single environment, so they must be reset between cases. Tables of
 * cases carry most of the expectations, and the configEgl failure table serves both the
 * constructor test and the direct-call test.
 */
#include <android/log.h>
#include <gtest/gtest.h>

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl31.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "common/velmora_log.h"
#include "gl_fault.h"
#include "log_capture.h"
#include "runtime/opengles/opengles_environment.h"

namespace fault = velmora_test::fault;
using velmora::OpenGLESEnvironment;
using velmora_test::LogCapture;

namespace {

// Compared character for character with the path in each record, so moving the source file means
// changing this too.
const char* const kFile = "runtime/opengles/opengles_environment.cpp";
// Besides being compared, this priority decides in matches() whether a line number is demanded.
const int E = ANDROID_LOG_ERROR;
const int W = ANDROID_LOG_WARN;

// One expected record: class, the function it names, the message after "--- ".
struct Expected {
    int priority;
    std::string func;
    std::string message;
};

// Warnings carry no line; errors carry "Line: <digits>" before "--- ".
bool matches(const velmora_test::LogRecord& r, const Expected& e) {
    // The priority and tag must be right before the text is looked at. After that the text is
    // consumed from left to right, with `at` marking how much has matched.
    if (r.priority != e.priority || r.tag != "VELMORA") return false;
    const std::string head = std::string("File: ") + kFile + ", Func: " + e.func + "() ";
    if (r.text.compare(0, head.size(), head) != 0) return false;
    // The head has matched in full here, so `at` is at most the length of the text, and the
    // compare and substr calls below cannot throw for a position past the end.
    size_t at = head.size();
    if (e.priority == E) {
        const std::string line = "Line: ";
        if (r.text.compare(at, line.size(), line) != 0) return false;
        at += line.size();
        // The number itself changes with each edit of the source, so only its presence is checked:
        // if `at` does not move past this start, there were no digits.
        const size_t digits = at;
        while (at < r.text.size() && std::isdigit(static_cast<unsigned char>(r.text[at]))) ++at;
        if (at == digits) return false;
    }
    // The digits run straight into the dashes. An error reads "Func: makeCurrent() Line: 123---
    // eglMakeCurrent fail", a warning "Func: createContext() --- ...". The rest must be equal to
    // the end, so trailing text fails the match.
    return r.text.substr(at) == "--- " + e.message;
}

// Order and number both count: record i is held against expectation i. The ASSERT on the sizes
// keeps the loop from indexing past the shorter list, but it leaves only this helper, and the
// calling test goes on.
void expectRecords(const LogCapture& capture, const std::vector<Expected>& expected) {
    const auto records = capture.records();
    ASSERT_EQ(records.size(), expected.size()) << capture.dump();
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(matches(records[i], expected[i]))
            << "record " << i << " expected " << expected[i].func << ": " << expected[i].message
            << "\n" << capture.dump();
}

// eglGetError() resets the error to EGL_SUCCESS once read. Records written after the failing code
// was already fetched therefore end in this number, "12288", and not in the code of the original
// failure.
std::string successText() { return std::to_string(EGL_SUCCESS); }

// Listed in the order the environment tries them, after kNone, which stands for no context of its
// own being current.
enum class Strategy { kNone, kConfigless, kSurfaceless, kPbuffer };

// Gives failed comparisons a readable name in place of an enum number. Callers wrap one side in
// std::string so that characters and not pointers are compared.
const char* nameOf(Strategy s) {
    switch (s) {
        case Strategy::kNone: return "none";
        case Strategy::kConfigless: return "configless";
        case Strategy::kSurfaceless: return "surfaceless";
        case Strategy::kPbuffer: return "pbuffer";
    }
    // Reached only for a value outside the enumerators, since each of them returns above.
    return "?";
}

// Which context the thread has: no config means configless, a config without a
// surface surfaceless, a bound surface pbuffer.
Strategy currentStrategy(const OpenGLESEnvironment& constEnv) {
    // The accessors are reached through a non-const reference, while the function itself changes
    // nothing in the environment.
    auto& env = const_cast<OpenGLESEnvironment&>(constEnv);
    // A context that exists but is not the current one of this thread also counts as none, so a
    // strategy is reported only if make-current took effect.
    if (env.getEGLContext() == EGL_NO_CONTEXT || eglGetCurrentContext() != env.getEGLContext())
        return Strategy::kNone;
    // Has to come before the config test: a pbuffer context has a config as well, and would
    // otherwise be taken for a surfaceless one.
    if (eglGetCurrentSurface(EGL_DRAW) != EGL_NO_SURFACE) return Strategy::kPbuffer;
    // A query that fails leaves -1, which is not 0, so it can never pass for a configless context.
    EGLint configId = -1;
    eglQueryContext(env.getEGLDisplay(), env.getEGLContext(), EGL_CONFIG_ID, &configId);
    return configId == 0 ? Strategy::kConfigless : Strategy::kSurfaceless;
}

// EGL gives a context's config only as an id, so the id is turned back into an EGLConfig by
// choosing on EGL_CONFIG_ID. A configless context has id 0, which names no config: count stays 0
// and the result is -1.
EGLint configAttribute(EGLDisplay display, EGLContext context, EGLint attribute) {
    EGLint id = 0, count = 0, value = -1;
    EGLConfig config = nullptr;
    eglQueryContext(display, context, EGL_CONFIG_ID, &id);
    const EGLint byId[] = {EGL_CONFIG_ID, id, EGL_NONE};
    eglChooseConfig(display, byId, &config, 1, &count);
    if (count == 1) eglGetConfigAttrib(display, config, attribute, &value);
    return value;
}

// The capture is a member, so it is listening before the test body builds its first environment.
// Environments local to a body are destroyed before TearDown runs, hence with any fault that is
// still armed.
class EnvironmentTest : public ::testing::Test {
protected:
    void SetUp() override { fault::reset(); }
    void TearDown() override {
        fault::reset();
        // Some tests raise the level, which belongs to the process and would silence the records
        // that later tests expect.
        velmora::setLogLevel(velmora::LOG_LEVEL_DEBUG);
    }
    LogCapture capture;
};

// --- context strategies ------------------------------------------------------

struct StrategyCase {
    const char* name;
    std::vector<std::string> hidden;  // extensions taken out of EGL_EXTENSIONS
    const char* replacement;          // or the whole string replaced (nullptr: real string)
    Strategy expected;
    std::vector<Expected> records;
};

// These records are copied into kFailures when that table is initialised. Within one source file
// that happens in order of definition, so they must stay above it.
const Expected kNoConfiglessExtension{W, "createConfiglessContext",
                                      "EGL_KHR_no_config_context not supported"};
const Expected kConfiglessFallback{W, "initConfiglessContext",
                                   "fail, need to init surfaceless context"};
// create_context is checked first. With both extensions missing this is the only record of the
// surfaceless attempt, and the one about surfaceless_context is not written.
const Expected kNoCreateContextExtension{W, "createSurfacelessContext",
                                         "EGL_KHR_create_context not supported"};
const Expected kNoSurfacelessExtension{W, "createSurfacelessContext",
                                       "EGL_KHR_surfaceless_context not supported"};
const Expected kSurfacelessFallback{W, "initSurfacelessContext",
                                    "fail, need to init pbuffer context"};

// Each case takes away extensions and follows the fall from configless to surfaceless to pbuffer.
// Each step down leaves the reason and then the fallback warning, so two failed strategies give
// four records.
TEST_F(EnvironmentTest, StrategyFollowsTheExtensions) {
    // Offers surfaceless_context but only a longer relative of create_context. A prefix match
    // would accept it and stop at the surfaceless strategy, whereas the expected result is
    // pbuffer.
    const char* const noError = "EGL_KHR_create_context_no_error EGL_KHR_surfaceless_context";
    const StrategyCase cases[] = {
        {"all extensions", {}, nullptr, Strategy::kConfigless, {}},
        {"no configless", {"EGL_KHR_no_config_context"}, nullptr, Strategy::kSurfaceless,
         {kNoConfiglessExtension, kConfiglessFallback}},
        {"none of the three",
         {"EGL_KHR_no_config_context", "EGL_KHR_create_context", "EGL_KHR_surfaceless_context"},
         nullptr, Strategy::kPbuffer,
         {kNoConfiglessExtension, kConfiglessFallback, kNoCreateContextExtension,
          kSurfacelessFallback}},
        {"surfaceless without create_context",
         {"EGL_KHR_no_config_context", "EGL_KHR_create_context"}, nullptr, Strategy::kPbuffer,
         {kNoConfiglessExtension, kConfiglessFallback, kNoCreateContextExtension,
          kSurfacelessFallback}},
        {"create_context without surfaceless",
         {"EGL_KHR_no_config_context", "EGL_KHR_surfaceless_context"}, nullptr, Strategy::kPbuffer,
         {kNoConfiglessExtension, kConfiglessFallback, kNoSurfacelessExtension,
          kSurfacelessFallback}},
        // Whole names: a longer name that begins with the wanted one is another extension.
        {"longer create_context name", {}, noError, Strategy::kPbuffer,
         {kNoConfiglessExtension, kConfiglessFallback, kNoCreateContextExtension,
          kSurfacelessFallback}},
    };
    for (const StrategyCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases share one fixture, so extensions hidden for the previous one would otherwise stay
        // hidden.
        fault::reset();
        for (const std::string& h : c.hidden) fault::hideEglExtension(h);
        // In this table nullptr means that the real string stays in use, so it is not handed on as
        // a replacement.
        if (c.replacement) fault::overrideEglExtensions(c.replacement);
        // The expected records come from the constructor, so the capture has to be emptied before
        // the environment is built.
        capture.clear();
        OpenGLESEnvironment env;
        ASSERT_TRUE(env.isOpenglesEnvironmentAvaliable()) << capture.dump();
        EXPECT_EQ(nameOf(currentStrategy(env)), std::string(nameOf(c.expected)));
        expectRecords(capture, c.records);
        // Configless needs no config at all; the others choose exactly one.
        EXPECT_EQ(fault::calls("eglChooseConfig"), c.expected == Strategy::kConfigless ? 0 : 1);
        // Looked up only after the eglChooseConfig count above has been checked, because
        // configAttribute() calls that function itself.
        const EGLint renderable = configAttribute(env.getEGLDisplay(), env.getEGLContext(),
                                                  EGL_RENDERABLE_TYPE);
        // For a configless context the look-up yields -1, which has every bit set and would
        // satisfy any mask, so the test would say nothing there.
        if (c.expected != Strategy::kConfigless) {
            EXPECT_TRUE(renderable & EGL_OPENGL_ES3_BIT_KHR);
        }
        // glGetString() gives null without a current context, so this also shows that the context
        // is usable. The rfind from position 0 is a prefix test that accepts any 3.x version.
        const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
        ASSERT_NE(version, nullptr);
        EXPECT_EQ(std::string(version).rfind("OpenGL ES 3.", 0), 0u) << version;
    }
}

TEST_F(EnvironmentTest, SurfacelessExtensionNotLookedUpWithoutCreateContext) {
    fault::hideEglExtension("EGL_KHR_no_config_context");
    fault::hideEglExtension("EGL_KHR_create_context");
    OpenGLESEnvironment env;
    // One look-up for the configless strategy, one for create_context, none after.
    EXPECT_EQ(fault::calls("eglQueryString(display, EGL_EXTENSIONS)"), 2);
}

// Nothing binds the pbuffers as textures, so a driver that checks texture
// attributes against the config must take them.
TEST_F(EnvironmentTest, PbufferStrategyBindsTwoOnePixelSurfaces) {
    fault::overrideEglExtensions("");
    fault::checkPbufferTextureAttributes();
    OpenGLESEnvironment env;
    // An ASSERT, because the surfaces queried below exist only under this strategy.
    ASSERT_EQ(currentStrategy(env), Strategy::kPbuffer) << capture.dump();
    EGLDisplay display = env.getEGLDisplay();
    EGLSurface draw = eglGetCurrentSurface(EGL_DRAW);
    EGLSurface read = eglGetCurrentSurface(EGL_READ);
    EXPECT_NE(draw, read);
    for (EGLSurface s : {draw, read}) {
        // Starting at 0 makes a failed query fail the comparison with 1.
        EGLint width = 0, height = 0;
        eglQuerySurface(display, s, EGL_WIDTH, &width);
        eglQuerySurface(display, s, EGL_HEIGHT, &height);
        EXPECT_EQ(width, 1);
        EXPECT_EQ(height, 1);
    }
    EXPECT_EQ(fault::calls("eglCreatePbufferSurface"), 2);
    const EGLContext context = env.getEGLContext();
    // A look-up that finds no config gives -1, which is below 8 and so fails here too.
    for (EGLint size : {EGL_RED_SIZE, EGL_GREEN_SIZE, EGL_BLUE_SIZE})
        EXPECT_GE(configAttribute(display, context, size), 8);
    EXPECT_TRUE(configAttribute(display, context, EGL_SURFACE_TYPE) & EGL_PBUFFER_BIT);
}

struct MakeCurrentCase {
    const char* name;
    // The EGL error left behind by the failing call; 0 leaves none. With an error, getEglError()
    // first records its explanation and then makeCurrent its own line; without one there is a
    // single record saying so.
    long pendingError;
    std::vector<Expected> records;
};

// Only the first eglMakeCurrent fails. The configless context had been created by then, so no
// fallback warning is written, and the surfaceless attempt creates a second context, which makes
// two creations.
TEST_F(EnvironmentTest, MakeCurrentFailureFallsThroughToSurfaceless) {
    const MakeCurrentCase cases[] = {
        {"with an EGL error", EGL_BAD_MATCH,
         {{E, "getEglError",
           "Arguments are inconsistent (for example, a valid context requires buffers not "
           "supplied by a valid surface)"},
          {E, "makeCurrent", "eglMakeCurrent fail"}}},
        {"without an EGL error", 0, {{E, "makeCurrent", "no EGL error, but eglMakeCurrent fail"}}},
    };
    for (const MakeCurrentCase& c : cases) {
        SCOPED_TRACE(c.name);
        fault::reset();
        fault::failCall("eglMakeCurrent", c.pendingError);
        capture.clear();
        OpenGLESEnvironment env;
        ASSERT_TRUE(env.isOpenglesEnvironmentAvaliable());
        EXPECT_EQ(currentStrategy(env), Strategy::kSurfaceless);
        expectRecords(capture, c.records);
        EXPECT_EQ(fault::calls("eglCreateContext"), 2);
    }
}

// --- failures of configEgl ----------------------------------------------------

struct FailureCase {
    const char* name;
    // Called by the test after fault::reset(), not when the table is built, since a reset would
    // wipe out anything armed earlier. A lambda fits this plain function pointer only while it
    // captures nothing.
    void (*arrange)();
    // What configEgl() returns: -4 without a display, -5 if initialising fails, -6 if no context
    // or config is obtained, -7 for a pbuffer surface, -10 if make-current fails.
    int status;
    std::vector<Expected> records;  // those of configEgl, before the constructor's own
};

// Steers the environment to the pbuffer strategy, so that a fault armed next hits that strategy's
// own calls.
void hideAllThree() { fault::overrideEglExtensions(""); }

const std::string kAllocText = "EGL failed to allocate resources for the requested operation";
// The decimal form used in the records, "12291". It appears only where a record prints the code
// itself; records written after the error was fetched show successText().
const std::string kBadAlloc = std::to_string(EGL_BAD_ALLOC);

// When several strategies fail, the records of each come in turn but the status is that of the
// last one. In "every context" each of the three attempts logs the explanation and the code, and
// the pbuffer attempt ends with -6.
const FailureCase kFailures[] = {
    {"no display", [] { fault::failEveryDisplay(EGL_BAD_ALLOC); }, -4,
     {{E, "configEgl", "eglGetDisplay fail error: " + kBadAlloc}}},
    {"initialise", [] { fault::failCall("eglInitialize", EGL_BAD_ALLOC, 0, -1); }, -5,
     // A display it could not initialise is not the environment's to tear down,
     // so the number is eglInitialize's own.
     {{E, "configEgl", "eglInitialize fail error: " + kBadAlloc}}},
    {"every context", [] { fault::failCall("eglCreateContext", EGL_BAD_ALLOC, 0, -1); }, -6,
     {{E, "getEglError", kAllocText},
      {W, "createContext", "create context error: " + kBadAlloc},
      kConfiglessFallback,
      {E, "getEglError", kAllocText},
      {W, "createContext", "create context error: " + kBadAlloc},
      kSurfacelessFallback,
      {E, "getEglError", kAllocText},
      {W, "createContext", "create context error: " + kBadAlloc},
      {E, "initPBufferContext", "create pbuffer context fail error: " + successText()},
      {E, "configEgl", "config egl fail error: " + successText()}}},
    {"pbuffer config",
     [] {
         // Without this the configless strategy would come up without choosing any config, and the
         // fault would never be met.
         hideAllThree();
         fault::failCall("eglChooseConfig");
     },
     -6,
     {kNoConfiglessExtension, kConfiglessFallback, kNoCreateContextExtension, kSurfacelessFallback,
      {W, "getConfig", "no EGL error, but eglChooseConfig fail error: " + successText()},
      {E, "createPBufferContext", "get config fail error: " + successText()},
      {E, "initPBufferContext", "create pbuffer context fail error: " + successText()},
      {E, "configEgl", "config egl fail error: " + successText()}}},
    {"read surface",
     [] {
         hideAllThree();
         // The read surface is created first, so failing the first call hits that one.
         fault::failCall("eglCreatePbufferSurface", EGL_BAD_ALLOC);
     },
     -7,
     {kNoConfiglessExtension, kConfiglessFallback, kNoCreateContextExtension, kSurfacelessFallback,
      {E, "getEglError", kAllocText},
      {E, "createPbufferRGBSurface", "egl error: " + successText()},
      {E, "initPBufferContext", "create pbuffer rgb read surface fail error: " + successText()},
      {E, "configEgl", "config egl fail error: " + successText()}}},
    {"write surface",
     [] {
         hideAllThree();
         // Lets one call through and fails the next: the read surface is made and the write
         // surface is not. With no error set, the record takes the "no EGL error" form.
         fault::failCall("eglCreatePbufferSurface", 0, 1);
     },
     -7,
     {kNoConfiglessExtension, kConfiglessFallback, kNoCreateContextExtension, kSurfacelessFallback,
      {E, "createPbufferRGBSurface", "no EGL error, but eglCreatePbufferSurface fail"},
      {E, "initPBufferContext", "create pbuffer rgb write surface fail error: " + successText()},
      {E, "configEgl", "config egl fail error: " + successText()}}},
    // None of its contexts became current, so the tear-down releases none.
    {"every make-current", [] { fault::failCall("eglMakeCurrent", 0, 0, -1); }, -10,
     {{E, "makeCurrent", "no EGL error, but eglMakeCurrent fail"},
      {E, "makeCurrent", "no EGL error, but eglMakeCurrent fail"},
      {E, "makeCurrent", "no EGL error, but eglMakeCurrent fail"},
      {E, "configEgl", "config egl fail error: " + successText()}}},
};

// Whatever step fails, the constructor must leave no display, no context and nothing current on
// the thread, and must log one record of its own after those of configEgl().
TEST_F(EnvironmentTest, ConstructorEndsUnavailableWhenConfigFails) {
    for (const FailureCase& c : kFailures) {
        SCOPED_TRACE(c.name);
        fault::reset();
        c.arrange();
        capture.clear();
        OpenGLESEnvironment env;
        EXPECT_FALSE(env.isOpenglesEnvironmentAvaliable());
        EXPECT_EQ(env.getEGLDisplay(), EGL_NO_DISPLAY);
        EXPECT_EQ(env.getEGLContext(), EGL_NO_CONTEXT);
        EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
        // Copied because kFailures is shared with the next test and holds only configEgl's
        // records.
        std::vector<Expected> expected = c.records;
        expected.push_back({E, "OpenGLESEnvironment",
                            "OpenGLESEnvironment constructor config egl fail"});
        expectRecords(capture, expected);
        // The constructor's second tear-down found nothing left to do; a display
        // that did not initialise is not terminated.
        EXPECT_EQ(fault::calls("eglTerminate"), c.status == -4 || c.status == -5 ? 0 : 1);
        const velmora::GpuInfo& info = env.getGpuInfo();
        // The OR is 0 only if all three values are 0, so limits are neither queried nor left
        // undefined after a failed set-up.
        EXPECT_EQ(info.maxWorkgroupCount[0] | info.maxWorkgroupSize[0] |
                      info.maxComputeWorkGroupInvocations, 0);
    }
}

// Calls configEgl() directly on one object, which shows both the exact status and that a failed
// attempt leaves the object fit for another.
TEST_F(EnvironmentTest, ConfigEglReturnsTheLastStrategyStatus) {
    OpenGLESEnvironment env;
    ASSERT_TRUE(env.isOpenglesEnvironmentAvaliable());
    for (const FailureCase& c : kFailures) {
        SCOPED_TRACE(c.name);
        // Comes before the fault is armed, so that the first round's tear-down of the working
        // environment runs undisturbed. In later rounds the failed configEgl() has already cleared
        // the handles.
        env.destroyEgl();
        fault::reset();
        c.arrange();
        EXPECT_EQ(env.configEgl(), c.status);
        EXPECT_EQ(env.getEGLDisplay(), EGL_NO_DISPLAY);
        EXPECT_EQ(env.getEGLContext(), EGL_NO_CONTEXT);
    }
    // Untold, the same object comes up again.
    fault::reset();
    // With the faults gone, six kinds of failure in a row must not keep the object from coming up.
    EXPECT_EQ(env.configEgl(), 0);
    EXPECT_NE(eglGetCurrentContext(), EGL_NO_CONTEXT);
}

// The default display that does not initialise (Mesa's X11 one without an X
// server) gives way to a headless platform display; the host's display never does.
TEST_F(EnvironmentTest, DefaultDisplayThatFailsGivesWayToAHeadlessDisplay) {
    // Fails one call only: the default display's initialisation. The headless display's own
    // eglInitialize then goes through.
    fault::failCall("eglInitialize", EGL_NOT_INITIALIZED);
    {
        // The block ends this environment's life before the terminate count is read below.
        OpenGLESEnvironment env;
        ASSERT_TRUE(env.isOpenglesEnvironmentAvaliable()) << capture.dump();
        EXPECT_NE(env.getEGLDisplay(), eglGetDisplay(EGL_DEFAULT_DISPLAY));
        EXPECT_NE(std::string(env.getDisplayPlatform()), "default");
        EXPECT_NE(eglGetCurrentContext(), EGL_NO_CONTEXT);
        // Giving way to another display is not a failure, so neither an error nor a warning may be
        // written.
        EXPECT_EQ(capture.count("", E) + capture.count("", W), 0) << capture.dump();
    }
    EXPECT_EQ(fault::calls("eglTerminate"), 1);  // the headless display it initialised

    fault::reset();
    {
        OpenGLESEnvironment plain;
        EXPECT_STREQ(plain.getDisplayPlatform(), "default");
        // Borrows the display of `plain`, which outlives it: locals are destroyed in reverse
        // order.
        OpenGLESEnvironment onHost(plain.getEGLDisplay(), EGL_NO_CONTEXT);
        EXPECT_STREQ(onHost.getDisplayPlatform(), "host");
    }

    // Now each initialisation fails. A display handed in by the host ends in -5 at once, without a
    // platform display being asked for.
    fault::failCall("eglInitialize", EGL_NOT_INITIALIZED, 0, -1);
    OpenGLESEnvironment onHost(eglGetDisplay(EGL_DEFAULT_DISPLAY), EGL_NO_CONTEXT);
    EXPECT_EQ(onHost.getSetUpStatus(), -5);
    EXPECT_EQ(fault::calls("eglGetPlatformDisplayEXT"), 0);
}

struct LevelCase {
    int level;
    size_t records;
    int eglGetErrorCalls;  // the guarded calls' own, plus those of written records
};

// Every context fails. Guarded calls: 3 context creations, 2 config choices.
// Records: 5 warnings (the 3 of the context creations print the code their
// guarded call took), 6 errors (2 print eglGetError()). One more: asking
// whether the display is initialised clears the not-initialised error.
TEST_F(EnvironmentTest, LevelFiltersRecordsAndTheirErrorQueries) {
    // Level 3 lets 5 warnings and 6 errors through, 11 in all; level 4 only the 6 errors; level 5
    // none. The query count stays at 8 until level 5, where the two errors that call eglGetError()
    // for their text are not written, leaving 6.
    const LevelCase cases[] = {{3, 11, 1 + 5 + 2}, {4, 6, 1 + 5 + 2}, {5, 0, 1 + 5}};
    for (const LevelCase& c : cases) {
        SCOPED_TRACE(c.level);
        fault::reset();
        fault::failCall("eglCreateContext", EGL_BAD_ALLOC, 0, -1);
        // Set before construction, as the records under test come from the constructor.
        velmora::setLogLevel(c.level);
        capture.clear();
        OpenGLESEnvironment env;
        EXPECT_FALSE(env.isOpenglesEnvironmentAvaliable());
        EXPECT_EQ(capture.records().size(), c.records) << capture.dump();
        EXPECT_EQ(fault::calls("eglGetError"), c.eglGetErrorCalls);
    }
}

// Falling back writes warnings only, so from level 4 up a successful pbuffer environment must be
// silent.
TEST_F(EnvironmentTest, FallbackLeavesNoRecordAtErrorLevel) {
    for (int level : {4, 5}) {
        SCOPED_TRACE(level);
        fault::reset();
        hideAllThree();
        velmora::setLogLevel(level);
        capture.clear();
        OpenGLESEnvironment env;
        EXPECT_EQ(currentStrategy(env), Strategy::kPbuffer);
        EXPECT_TRUE(capture.records().empty()) << capture.dump();
    }
}

// --- tear-down -----------------------------------------------------------------

TEST_F(EnvironmentTest, DestroyEglTwiceMakesNoSecondEglCall) {
    OpenGLESEnvironment env;
    ASSERT_TRUE(env.isOpenglesEnvironmentAvaliable());
    env.destroyEgl();
    EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
    EXPECT_EQ(env.getEGLDisplay(), EGL_NO_DISPLAY);
    EXPECT_EQ(env.getEGLContext(), EGL_NO_CONTEXT);
    EXPECT_TRUE(env.isOpenglesEnvironmentAvaliable());  // kept as it was
    // Sets the call counts back to zero, so that those below belong to the second destroyEgl()
    // alone.
    fault::reset();
    env.destroyEgl();
    for (const char* fn : {"eglMakeCurrent", "eglDestroyContext", "eglTerminate", "eglGetError"})
        EXPECT_EQ(fault::calls(fn), 0) << fn;
    // The capture was never cleared in this test, so construction and the first tear-down must
    // have been silent as well.
    EXPECT_TRUE(capture.records().empty()) << capture.dump();
}

// A step that fails is recorded but does not end the tear-down: the other two calls are still made
// once each, and the handles are cleared regardless.
TEST_F(EnvironmentTest, DestroyEglRunsEveryStepAndRecordsEachFailure) {
    const std::string badMatch = std::to_string(EGL_BAD_MATCH);
    const struct {
        const char* function;
        std::string message;
    } cases[] = {
        {"eglMakeCurrent", "eglMakeCurrent fail error: " + badMatch},
        {"eglDestroyContext", "eglDestroyContext fail error: " + badMatch},
        {"eglTerminate", "eglTerminate fail error: " + badMatch},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.function);
        fault::reset();
        OpenGLESEnvironment env;
        ASSERT_TRUE(env.isOpenglesEnvironmentAvaliable());
        // Kept because destroyEgl() clears the environment's handle, while the clean-up at the end
        // of the round still needs it.
        EGLDisplay display = env.getEGLDisplay();
        // A second reset, since construction has already called eglMakeCurrent and the counts
        // below must cover the tear-down only.
        fault::reset();
        fault::failCall(c.function, EGL_BAD_MATCH);
        capture.clear();
        env.destroyEgl();
        expectRecords(capture, {{E, "destroyEgl", c.message}});
        for (const char* fn : {"eglMakeCurrent", "eglDestroyContext", "eglTerminate"})
            EXPECT_EQ(fault::calls(fn), 1) << fn;
        EXPECT_EQ(env.getEGLDisplay(), EGL_NO_DISPLAY);
        EXPECT_EQ(env.getEGLContext(), EGL_NO_CONTEXT);
        // Undo what the tripped call kept from happening.
        fault::reset();
        // Releases the context first: EGL keeps a context alive after termination for as long as
        // it is current on a thread.
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglTerminate(display);
    }
}

// --- EGL error explanations ------------------------------------------------------

struct EglErrorCase {
    EGLint code;
    const char* text;
};

// The fault makes the next eglGetError() return the chosen code, without a real failure being
// provoked. The last two rows are codes without an explanation of their own, which must still
// return -1 and log the general text.
TEST_F(EnvironmentTest, GetEglErrorExplainsEachCode) {
    const EglErrorCase cases[] = {
        {EGL_NOT_INITIALIZED,
         "EGL is not initialized, or could not be initialized, for the specified EGL display "
         "connection"},
        {EGL_BAD_ACCESS,
         "EGL cannot access a requested resource (for example a context is bound in another "
         "thread)"},
        {EGL_BAD_ALLOC, "EGL failed to allocate resources for the requested operation"},
        {EGL_BAD_ATTRIBUTE,
         "An unrecognized attribute or attribute value was passed in the attribute list"},
        {EGL_BAD_CONFIG,
         "An EGLConfig argument does not name a valid EGL frame buffer configuration"},
        {EGL_BAD_CONTEXT, "An EGLContext argument does not name a valid EGL rendering context"},
        {EGL_BAD_CURRENT_SURFACE,
         "The current surface of the calling thread is a window, pixel buffer or pixmap that is "
         "no longer valid"},
        {EGL_BAD_DISPLAY, "An EGLDisplay argument does not name a valid EGL display connection"},
        {EGL_BAD_MATCH,
         "Arguments are inconsistent (for example, a valid context requires buffers not supplied "
         "by a valid surface)"},
        {EGL_BAD_NATIVE_PIXMAP,
         "A NativePixmapType argument does not refer to a valid native pixmap"},
        {EGL_BAD_NATIVE_WINDOW,
         "A NativeWindowType argument does not refer to a valid native window"},
        {EGL_BAD_PARAMETER, "One or more argument values are invalid"},
        {EGL_BAD_SURFACE,
         "An EGLSurface argument does not name a valid surface (window, pixel buffer or pixmap) "
         "configured for GL rendering"},
        {EGL_CONTEXT_LOST,
         "A power management event has occurred. The application must destroy all contexts and "
         "reinitialise OpenGL ES state and objects to continue rendering"},
        {0x300F, "error type is unknown"},
        {0x3100, "error type is unknown"},
    };
    OpenGLESEnvironment env;
    for (const EglErrorCase& c : cases) {
        SCOPED_TRACE(c.code);
        fault::failCall("eglGetError", c.code);
        capture.clear();
        EXPECT_EQ(env.getEglError(), -1);
        expectRecords(capture, {{E, "getEglError", c.text}});
    }
    capture.clear();
    // The last fault is used up, so this reads the real state: no error, hence 0 and no record.
    EXPECT_EQ(env.getEglError(), 0);
    EXPECT_TRUE(capture.records().empty()) << capture.dump();

    velmora::setLogLevel(5);
    fault::failCall("eglGetError", EGL_BAD_MATCH);
    // Silencing the log must not change the result, because callers branch on the return value.
    EXPECT_EQ(env.getEglError(), -1);
    EXPECT_TRUE(capture.records().empty()) << capture.dump();
}

// --- extensions, limits ------------------------------------------------------------

TEST_F(EnvironmentTest, HasExtensionMatchesWholeNames) {
    OpenGLESEnvironment env;
    void* display = env.getEGLDisplay();
    const struct {
        const char* extensions;
        const char* name;
        bool expected;
    } cases[] = {
        {"EGL_A EGL_KHR_create_context EGL_B", "EGL_KHR_create_context", true},
        {"EGL_KHR_create_context", "EGL_KHR_create_context", true},
        {"EGL_KHR_create_context_no_error EGL_KHR_create_context", "EGL_KHR_create_context", true},
        {"EGL_KHR_create_context_no_error", "EGL_KHR_create_context", false},
        {"EGL_XEGL_KHR_surfaceless_contextX", "EGL_KHR_surfaceless_context", false},
        {"EGL_KHR_create", "EGL_KHR_create_context", false},
        {"egl_khr_no_config_context", "EGL_KHR_no_config_context", false},
        {"", "EGL_KHR_no_config_context", false},
        {"EGL_A", "", false},
        {"", "", false},
        {nullptr, "", false},
        {nullptr, "EGL_KHR_no_config_context", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.extensions ? c.extensions : "(null)") + " / " + c.name);
        fault::reset();
        fault::overrideEglExtensions(c.extensions);
        EXPECT_EQ(env.hasExtension(display, c.name), c.expected);
        EXPECT_EQ(fault::calls("eglQueryString"), 1);  // asked anew, never cached
    }
}

TEST_F(EnvironmentTest, HasExtensionOnATerminatedDisplayIsFalse) {
    OpenGLESEnvironment env;
    void* display = env.getEGLDisplay();
    // Shows the extension present before the tear-down, so the later false can only come from the
    // terminated display.
    ASSERT_TRUE(env.hasExtension(display, "EGL_KHR_no_config_context"));
    env.destroyEgl();
    // On a display that is no longer initialised the query returns null, which hasExtension() must
    // take as "not there". The question leaves an EGL error pending.
    EXPECT_EQ(eglQueryString(display, EGL_EXTENSIONS), nullptr);
    EXPECT_FALSE(env.hasExtension(display, "EGL_KHR_no_config_context"));
}

TEST_F(EnvironmentTest, GpuInfoHoldsTheContextLimits) {
    OpenGLESEnvironment env;
    ASSERT_TRUE(env.isOpenglesEnvironmentAvaliable());
    const velmora::GpuInfo& stored = env.getGpuInfo();
    EXPECT_EQ(&stored, &env.getGpuInfo());  // the record itself, not a copy
    // The index runs over the x, y and z dimensions, each of which is queried separately.
    for (GLuint i = 0; i < 3; ++i) {
        GLint count = -1, size = -1;
        glGetIntegeri_v(GL_MAX_COMPUTE_WORK_GROUP_COUNT, i, &count);
        glGetIntegeri_v(GL_MAX_COMPUTE_WORK_GROUP_SIZE, i, &size);
        EXPECT_EQ(stored.maxWorkgroupCount[i], count);
        EXPECT_EQ(stored.maxWorkgroupSize[i], size);
        EXPECT_GE(count, 65535);  // OpenGL ES 3.1 minimums
        EXPECT_GE(size, i < 2 ? 128 : 64);
    }
    GLint invocations = -1;
    glGetIntegerv(GL_MAX_COMPUTE_WORK_GROUP_INVOCATIONS, &invocations);
    EXPECT_EQ(stored.maxComputeWorkGroupInvocations, invocations);
    EXPECT_GE(invocations, 128);

    velmora::GpuInfo queried;
    // Seven values: three counts, three sizes and one invocation limit. Filling them with -1
    // exposes any field queryGpuInfo() fails to write.
    std::fill_n(reinterpret_cast<GLint*>(&queried), 7, -1);
    env.queryGpuInfo(queried);
    // Compares raw bytes, which works while the record is made of GLint values only. A new field
    // needs the fill count above raised as well.
    EXPECT_EQ(std::memcmp(&queried, &stored, sizeof queried), 0);
}

TEST_F(EnvironmentTest, PrintGpuInfoWritesThreeDebugRecords) {
    OpenGLESEnvironment env;
    const velmora::GpuInfo& g = env.getGpuInfo();
    auto triple = [](const GLint* v) {
        return std::to_string(v[0]) + " " + std::to_string(v[1]) + " " + std::to_string(v[2]);
    };
    // Drops whatever construction logged, so exactly three records can be expected.
    capture.clear();
    env.printGpuInfo();
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 3u) << capture.dump();
    // The punctuation differs from line to line and is compared exactly, so these strings change
    // together with printGpuInfo().
    const std::string texts[] = {
        "OpenGLESEnvironment maxWorkgroupCount [" + triple(g.maxWorkgroupCount) + "]:",
        "opengles maxWorkgroupSize: [" + triple(g.maxWorkgroupSize) + "]",
        "OpenGLESEnvironment maxComputeWorkGroupInvocations: " +
            std::to_string(g.maxComputeWorkGroupInvocations),
    };
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(records[i].priority, ANDROID_LOG_DEBUG);
        EXPECT_EQ(records[i].tag, "VELMORA");
        EXPECT_EQ(records[i].text, texts[i]);
    }
    // One step above the level at which debug records are written, which is enough to suppress all
    // three.
    velmora::setLogLevel(2);
    capture.clear();
    env.printGpuInfo();
    EXPECT_TRUE(capture.records().empty()) << capture.dump();
}

}  // namespace
