/*
 * Checks how compute programs are built from source strings and from driver binaries, and what
 * remains after a failure: an error return, an exact set of log records, an untouched output name
 * and no live GL object. One runtime serves the whole suite and supplies the current context that
 * each GL call here needs, while the fault layer's counters and the log capture start afresh for
 * each test. Programs that build are run on a small buffer, because a successful link alone does
 * not prove that they compute. The failure tests walk tables, repeating each case at two log
 * levels to show that logging does not change the outcome.
 */
#include <android/log.h>
#include <gtest/gtest.h>

#include <GLES3/gl31.h>

#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "common/velmora_log.h"
#include "gl_fault.h"
#include "log_capture.h"
#include "runtime/opengles/opengles_program_creator.h"
#include "runtime/opengles/opengles_runtime.h"

namespace fault = velmora_test::fault;
using velmora::OpenGLESProgramCreator;
using velmora_test::LogCapture;

namespace {

// A non-zero marker for output names: a failing call that wrote 0 would go unnoticed if the
// variable had started at 0.
constexpr GLuint kUntouchedName = 4242;
// Must be a multiple of the shader's local size of 4, since the dispatch counts whole groups.
constexpr int kInvocations = 8;

// GL joins the source strings as they are, so the newline is needed to keep the body off the
// #version line, which must come first in the shader.
const char kVersionLine[] = "#version 310 es\n";
// Writes 3i + 7 into element i of the buffer at binding 0.
const char kComputeBody[] =
    "layout(local_size_x = 4) in;\n"
    "layout(std430, binding = 0) buffer Out { uint v[]; };\n"
    "void main() { v[gl_GlobalInvocationID.x] = gl_GlobalInvocationID.x * 3u + 7u; }\n";
// The stray "+" before the semicolon makes this fail at compile time, before there is anything to
// link.
const char kSyntaxErrorBody[] =
    "layout(local_size_x = 4) in;\n"
    "void main() { uint x = 1u +; }\n";
// Compiles, but a compute program without a local size does not link.
const char kNoLocalSizeBody[] = "void main() {}\n";

// (function, message) of every error record of the program creator, in order.
using Record = std::pair<std::string, std::string>;

// Splits each record around its source line number, so moving code within the creator does not
// break the tests. For example, the head followed by "loadShader() Line: 57--- pSource is null"
// gives {"loadShader", "pSource is null"}. Records that do not have this form are skipped, not
// reported.
std::vector<Record> creatorRecords(const LogCapture& capture) {
    const std::string head = "File: runtime/opengles/opengles_program_creator.cpp, Func: ";
    std::vector<Record> out;
    for (const auto& r : capture.records()) {
        if (r.priority != ANDROID_LOG_ERROR || r.tag != "VELMORA") continue;
        if (r.text.compare(0, head.size(), head) != 0) continue;
        const size_t funcEnd = r.text.find("() Line: ", head.size());
        if (funcEnd == std::string::npos) continue;
        // 9 is the length of "() Line: ". Since that text was found, the position is at most the
        // text's size, which compare() below accepts without throwing.
        size_t at = funcEnd + 9;
        while (at < r.text.size() && std::isdigit(static_cast<unsigned char>(r.text[at]))) ++at;
        if (r.text.compare(at, 4, "--- ") != 0) continue;
        out.emplace_back(r.text.substr(head.size(), funcEnd - head.size()), r.text.substr(at + 4));
    }
    return out;
}

// The records match `expected`, a message ending in '*' matching any text that starts
// with the part before it.
void expectRecords(const LogCapture& capture, const std::vector<Record>& expected) {
    const std::vector<Record> actual = creatorRecords(capture);
    // Fatal, because the loop indexes both vectors by the same i. It leaves only this helper; the
    // calling test goes on.
    ASSERT_EQ(actual.size(), expected.size()) << capture.dump();
    for (size_t i = 0; i < actual.size(); ++i) {
        EXPECT_EQ(actual[i].first, expected[i].first) << capture.dump();
        const std::string& want = expected[i].second;
        // The empty check comes first because back() on an empty string is undefined.
        if (!want.empty() && want.back() == '*') {
            const std::string stem = want.substr(0, want.size() - 1);
            EXPECT_EQ(actual[i].second.compare(0, stem.size(), stem), 0) << capture.dump();
            // A bare prefix is not enough: "psz_info: " with nothing behind it fails, so the
            // driver's explanation must really be in the record.
            EXPECT_GT(actual[i].second.size(), stem.size()) << "driver log missing";
        } else {
            EXPECT_EQ(actual[i].second, want) << capture.dump();
        }
    }
}

// The runtime is static so that its context is brought up once and stays current across the tests,
// while capture and creator are new for each test.
class ProgramCreatorTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        runtime_ = new velmora::OpenGLESRuntime(nullptr, EGPU_PRECISION_HIGH, false, false);
    }
    static void TearDownTestSuite() {
        runtime_->release();
        delete runtime_;
        runtime_ = nullptr;
    }
    void SetUp() override {
        // Checked before anything else: a fatal failure here keeps the test body from making GL
        // calls without a context.
        ASSERT_TRUE(runtime_->isRuntimeAvaliable());
        // Faults armed and calls counted earlier, including those of the runtime's start, must not
        // reach the test.
        fault::reset();
        capture_.clear();
    }
    void TearDown() override {
        fault::reset();
        // The log level is global and some tests change it, so it is put back for whatever runs
        // next.
        velmora::setLogLevel(velmora::LOG_LEVEL_DEBUG);
    }

    // Gives 0 when the build fails, as the name starts at 0. ASSERT cannot be used in a function
    // that returns a value, so callers check for 0 themselves.
    GLuint buildFromSources() {
        const char* sources[] = {kVersionLine, kComputeBody};
        GLuint program = 0;
        EXPECT_EQ(creator_.createComputeProgram(sources, 2, &program), 0) << capture_.dump();
        return program;
    }

    // Runs the program over kInvocations elements and compares with 3i + 7.
    void expectComputes(GLuint program) {
        GLuint buffer = 0;
        glGenBuffers(1, &buffer);
        glBindBuffer(GL_SHADER_STORAGE_BUFFER, buffer);
        // No initial data is supplied, so the expected values can only come from the shader. The
        // size is 8 * 4 = 32 bytes.
        glBufferData(GL_SHADER_STORAGE_BUFFER, kInvocations * sizeof(GLuint), nullptr,
                     GL_DYNAMIC_READ);
        // Attaches the buffer to indexed binding 0, the one the shader declares; the plain
        // glBindBuffer above only sets the target that glBufferData and the mapping use.
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, buffer);
        glUseProgram(program);
        // 8 / 4 = 2 groups of 4 invocations give ids 0 to 7, so the buffer should hold 7, 10, 13
        // and so on up to 28.
        glDispatchCompute(kInvocations / 4, 1, 1);
        // Shader storage writes are not ordered against a later mapping by themselves; without
        // this barrier the map could show old contents.
        glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
        const auto* values = static_cast<const GLuint*>(glMapBufferRange(
            GL_SHADER_STORAGE_BUFFER, 0, kInvocations * sizeof(GLuint), GL_MAP_READ_BIT));
        ASSERT_NE(values, nullptr) << "GL error " << glGetError();
        for (GLuint i = 0; i < kInvocations; ++i) EXPECT_EQ(values[i], i * 3 + 7) << i;
        glUnmapBuffer(GL_SHADER_STORAGE_BUFFER);
        // GL only marks a program for deletion while it is in use, so it is unbound here to let a
        // later destroyProgram free it at once.
        glUseProgram(0);
        glDeleteBuffers(1, &buffer);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }

    void expectNothingLive() {
        const auto live = fault::liveGlObjects();
        EXPECT_EQ(live.total(), 0) << fault::describe(live);
    }

    static velmora::OpenGLESRuntime* runtime_;
    LogCapture capture_;
    OpenGLESProgramCreator creator_;
};

// Null outside the span between SetUpTestSuite and TearDownTestSuite.
velmora::OpenGLESRuntime* ProgramCreatorTest::runtime_ = nullptr;

TEST_F(ProgramCreatorTest, VersionLineAndBodyAsTwoStringsBuildAWorkingProgram) {
    GLuint program = buildFromSources();
    ASSERT_NE(program, 0u);
    EXPECT_TRUE(creatorRecords(capture_).empty()) << capture_.dump();
    // The shader went with the link; only the program is left, and it is the caller's.
    EXPECT_EQ(fault::liveGlObjects().shaders, 0);
    EXPECT_EQ(fault::liveGlObjects().programs, 1);
    expectComputes(program);

    // Takes the address so that it can zero the caller's name; that zero is what makes the
    // repeated call below harmless.
    creator_.destroyProgram(&program);
    EXPECT_EQ(program, 0u);
    EXPECT_EQ(fault::calls("glDeleteProgram"), 1);
    creator_.destroyProgram(&program);  // a second call makes no GL call
    EXPECT_EQ(fault::calls("glDeleteProgram"), 1);
    expectNothingLive();
}

// The null array has a flag of its own because data() of an empty vector need not be null.
struct SourceFailure {
    const char* name;
    std::vector<const char*> sources;
    bool nullArray;
    const char* failingCall;  // tripped through the fault layer, or null
    std::vector<Record> records;
};

TEST_F(ProgramCreatorTest, SourceFailuresLogDeleteAndLeaveTheName) {
    // A failure inside loadShader leaves its own record followed by the caller's. When
    // glCreateShader gives 0 only the caller's appears, and link failures are logged by
    // createComputeProgram alone.
    const SourceFailure cases[] = {
        {"null array", {}, true, nullptr,
         {{"loadShader", "pSource is null"}, {"createComputeProgram", "loadShader fail"}}},
        {"null string", {kVersionLine, nullptr}, false, nullptr,
         {{"loadShader", "pSource is null"}, {"createComputeProgram", "loadShader fail"}}},
        {"syntax error", {kVersionLine, kSyntaxErrorBody}, false, nullptr,
         {{"loadShader", "psz_info: *"}, {"createComputeProgram", "loadShader fail"}}},
        {"no local size", {kVersionLine, kNoLocalSizeBody}, false, nullptr,
         {{"createComputeProgram", "psz_info: *"},
          {"createComputeProgram", "create program fail"}}},
        {"glCreateShader gives 0", {kVersionLine, kComputeBody}, false, "glCreateShader",
         {{"createComputeProgram", "loadShader fail"}}},
        {"glCreateProgram gives 0", {kVersionLine, kComputeBody}, false, "glCreateProgram",
         {{"createComputeProgram", "glCreateProgram fail"}}},
    };
    for (const SourceFailure& c : cases) {
        // Level 1 lets error records through and level 5 drops them. The return value, the name
        // and the cleanup must be the same at both.
        for (int level : {1, 5}) {
            SCOPED_TRACE(testing::Message() << c.name << ", log level " << level);
            // Disarms the previous case's fault, which would otherwise make this one fail for the
            // wrong reason.
            fault::reset();
            capture_.clear();
            velmora::setLogLevel(level);
            if (c.failingCall) fault::failCall(c.failingCall);
            std::vector<const char*> sources = c.sources;
            GLuint program = kUntouchedName;
            EXPECT_EQ(creator_.createComputeProgram(c.nullArray ? nullptr : sources.data(),
                                                    static_cast<int>(sources.size()), &program),
                      -1);
            EXPECT_EQ(program, kUntouchedName);
            expectRecords(capture_, level == 1 ? c.records : std::vector<Record>{});
            expectNothingLive();
        }
    }
}

TEST_F(ProgramCreatorTest, LoadShaderGivesTheShaderOfAnyType) {
    const char* sources[] = {"#version 300 es\n", "void main() { gl_Position = vec4(0.0); }\n"};
    const int shader = creator_.loadShader(GL_VERTEX_SHADER, sources, 2);
    // loadShader returns a signed int, so the sign is checked before the casts; a negative result
    // would turn into a huge shader name.
    ASSERT_GT(shader, 0);
    GLint type = 0;
    glGetShaderiv(static_cast<GLuint>(shader), GL_SHADER_TYPE, &type);
    EXPECT_EQ(type, GL_VERTEX_SHADER);
    // The shader belongs to whoever called loadShader, so it is deleted here.
    glDeleteShader(static_cast<GLuint>(shader));
    EXPECT_TRUE(creatorRecords(capture_).empty()) << capture_.dump();
}

// A driver binary of the program built from sources, with its format.
struct ProgramBinary {
    GLenum format = 0;
    std::vector<char> bytes;
};

ProgramBinary takeBinary(GLuint program) {
    ProgramBinary binary;
    GLint length = 0;
    glGetProgramiv(program, GL_PROGRAM_BINARY_LENGTH, &length);
    binary.bytes.resize(static_cast<size_t>(length));
    // Starts at 0 so that a failed glGetProgramBinary leaves the result empty after the second
    // resize.
    GLsizei written = 0;
    glGetProgramBinary(program, length, &written, &binary.format, binary.bytes.data());
    binary.bytes.resize(static_cast<size_t>(written));
    return binary;
}

TEST_F(ProgramCreatorTest, DriverBinaryLoadsAndRuns) {
    GLint formats = 0;
    glGetIntegerv(GL_NUM_PROGRAM_BINARY_FORMATS, &formats);
    if (formats < 1) GTEST_SKIP() << "the driver offers no program binary format";

    GLuint source = buildFromSources();
    ASSERT_NE(source, 0u);
    const ProgramBinary binary = takeBinary(source);
    // The binary is a copy in host memory. Dropping the source program first means that whatever
    // runs below came from the binary.
    creator_.destroyProgram(&source);
    ASSERT_FALSE(binary.bytes.empty());

    GLuint program = kUntouchedName;
    ASSERT_EQ(creator_.createComputeProgramBinary(binary.bytes.data(), binary.format,
                                                  static_cast<int>(binary.bytes.size()),
                                                  &program),
              0)
        << capture_.dump();
    ASSERT_NE(program, kUntouchedName);
    ASSERT_NE(program, 0u);
    EXPECT_TRUE(creatorRecords(capture_).empty()) << capture_.dump();
    expectComputes(program);
    creator_.destroyProgram(&program);
    expectNothingLive();
}

// Each case changes one aspect of the real binary, its format, length or contents, so a refusal
// can be traced to that change.
struct BinaryFailure {
    const char* name;
    GLenum formatOffset;  // added to the driver's format
    int lengthChange;     // added to the binary's length
    bool corrupt;         // bytes in the middle inverted
};

TEST_F(ProgramCreatorTest, RejectedBinariesLogDeleteAndLeaveTheName) {
    // Real bytes from this driver; on a driver without a format, taken anyway (empty)
    // and every load below must still be refused.
    GLuint source = buildFromSources();
    ASSERT_NE(source, 0u);
    ProgramBinary binary = takeBinary(source);
    creator_.destroyProgram(&source);
    // Gives the length and corruption cases bytes to work on when the driver returned none.
    if (binary.bytes.empty()) binary.bytes.assign(64, '\x5a');

    // With 64 bytes, "truncated" passes a length of 64 - 32 = 32 and "length 0" passes 64 - 64 =
    // 0. In both the buffer itself stays whole and only the stated length changes.
    const BinaryFailure cases[] = {
        {"another format", 1, 0, false},
        {"truncated", 0, -static_cast<int>(binary.bytes.size() / 2), false},
        {"corrupted", 0, 0, true},
        {"length 0", 0, -static_cast<int>(binary.bytes.size()), false},
    };
    for (const BinaryFailure& c : cases) {
        for (int level : {1, 5}) {
            SCOPED_TRACE(testing::Message() << c.name << ", log level " << level);
            fault::reset();
            capture_.clear();
            velmora::setLogLevel(level);
            std::vector<char> bytes = binary.bytes;
            // Inverts from a third up to half of the data and leaves the start as it was: for 64
            // bytes, indices 21 to 31.
            if (c.corrupt)
                for (size_t i = bytes.size() / 3; i < bytes.size() / 2; ++i) bytes[i] = ~bytes[i];
            GLuint program = kUntouchedName;
            EXPECT_EQ(creator_.createComputeProgramBinary(
                          bytes.data(), binary.format + c.formatOffset,
                          static_cast<int>(bytes.size()) + c.lengthChange, &program),
                      -1);
            EXPECT_EQ(program, kUntouchedName);
            // The driver may or may not explain a refusal in the program log.
            std::vector<Record> records = creatorRecords(capture_);
            if (level == 1) {
                ASSERT_FALSE(records.empty()) << capture_.dump();
                EXPECT_EQ(records.back(), Record("createComputeProgramBinary",
                                                 "create program fail"));
                // The optional driver log comes before the final record. Its prefix here is
                // "pszInfo: ", spelled differently from the "psz_info: " of the source path.
                if (records.size() == 2) {
                    EXPECT_EQ(records[0].second.compare(0, 9, "pszInfo: "), 0);
                }
                EXPECT_LE(records.size(), 2u) << capture_.dump();
            } else {
                EXPECT_TRUE(records.empty()) << capture_.dump();
            }
            expectNothingLive();
            // A refused binary can raise GL errors, which stay set until read. The context is
            // shared by the suite, so they would otherwise surface in a later test's glGetError
            // check.
            while (glGetError() != GL_NO_ERROR) {
            }
        }
    }
}

TEST_F(ProgramCreatorTest, ArgumentFailures) {
    const char bytes[16] = {};
    GLuint program = kUntouchedName;
    EXPECT_EQ(creator_.createComputeProgramBinary(nullptr, 0, 16, &program), -1);
    expectRecords(capture_, {{"createComputeProgramBinary", "shader_binary is null"}});
    // The null check comes before any GL object is made, so there is nothing to clean up.
    EXPECT_EQ(fault::calls("glCreateProgram"), 0);

    capture_.clear();
    fault::failCall("glCreateProgram");
    EXPECT_EQ(creator_.createComputeProgramBinary(bytes, 0, 16, &program), -1);
    expectRecords(capture_, {{"createComputeProgramBinary", "glCreateProgram fail"}});
    EXPECT_EQ(program, kUntouchedName);

    capture_.clear();
    const char* sources[] = {kVersionLine, kComputeBody};
    EXPECT_EQ(creator_.createComputeProgram(sources, 2, nullptr), -1);
    EXPECT_EQ(creator_.createComputeProgramBinary(bytes, 0, 16, nullptr), -1);
    // One record for each call shows that the null output was caught at the start, not after a
    // shader or program had been created.
    expectRecords(capture_, {{"createComputeProgram", "program is null"},
                             {"createComputeProgramBinary", "program is null"}});
    expectNothingLive();
}

TEST_F(ProgramCreatorTest, DestroyingNothingMakesNoCall) {
    // 0 is the "no program" name, so neither it nor a null pointer may reach glDeleteProgram.
    GLuint program = 0;
    creator_.destroyProgram(&program);
    EXPECT_EQ(program, 0u);
    creator_.destroyProgram(nullptr);
    EXPECT_EQ(fault::calls("glDeleteProgram"), 0);
}

}  // namespace
