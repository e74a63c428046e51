/*
 * Checks which log records get written at each level and what their text looks like. The tests set
 * a level, write one debug, one warning and one error record through the macros, and read the
 * result back from the capture. The level is shared by the whole process, so the fixture puts it
 * back after each test; the capture belongs to the fixture and starts anew with each one.
 */
#include <android/log.h>
#include <gtest/gtest.h>

#include <string>

#include "algorithm/velmora_gpu_log.h"
#include "common/velmora_log.h"
#include "common/velmora_log_internal.h"
#include "log_capture.h"

using velmora_test::LogCapture;

namespace {

// Restores the level the library starts with, whatever a test left behind.
class LogLevelTest : public ::testing::Test {
protected:
    void TearDown() override { velmora::setLogLevel(velmora::LOG_LEVEL_DEBUG); }
    LogCapture capture;
};

// Counts how often a macro really evaluates its argument.
int g_evaluations = 0;
int countedArgument() { return ++g_evaluations; }

int g_errorLine = 0;

void writeOneOfEach() {
    VELMORA_LOGD("debug record %d", 1);
    VELMORA_LOGW("warning record %d", 2);
    // Must stay directly above the error macro: the + 1 names the next line, and RecordShapes
    // compares that number with the one in the record.
    g_errorLine = __LINE__ + 1;
    VELMORA_LOGE("error record %d", 3);
}

TEST_F(LogLevelTest, StartsAtDebug) { EXPECT_EQ(velmora::getLogLevel(), 1); }

struct LevelCase {
    int level;
    bool debug, warning, error;
};

TEST_F(LogLevelTest, ThresholdsPerClass) {
    // Debug records pass up to level 1, warnings up to 3 and errors up to 4. At level 3, for
    // example, the debug record is dropped while the warning and the error are written. Values
    // outside that range, such as -1 and 1000, are accepted too.
    const LevelCase cases[] = {
        {-1, true, true, true}, {0, true, true, true},    {1, true, true, true},
        {2, false, true, true}, {3, false, true, true},   {4, false, false, true},
        {5, false, false, false}, {1000, false, false, false},
    };
    // The C++ setter and the C one set the same level.
    const struct {
        const char* name;
        void (*set)(int);
    } setters[] = {{"setLogLevel", velmora::setLogLevel},
                   {"guideFilterGpuSetLogLevel", guideFilterGpuSetLogLevel}};
    for (const auto& setter : setters)
        for (const LevelCase& c : cases) {
            SCOPED_TRACE(std::string(setter.name) + " " + std::to_string(c.level));
            // Records pile up in the capture, so without this the counts would include those of
            // earlier rows.
            capture.clear();
            setter.set(c.level);
            writeOneOfEach();
            EXPECT_EQ(capture.count("debug record 1", ANDROID_LOG_DEBUG), c.debug ? 1 : 0);
            EXPECT_EQ(capture.count("warning record 2", ANDROID_LOG_WARN), c.warning ? 1 : 0);
            EXPECT_EQ(capture.count("error record 3", ANDROID_LOG_ERROR), c.error ? 1 : 0);
            EXPECT_EQ(velmora::getLogLevel(), c.level);  // stored unclamped
            EXPECT_EQ(guideFilterGpuGetLogLevel(), c.level);
        }
}

// The C names stand for the C++ levels; OFF silences every class.
TEST_F(LogLevelTest, CLevelNamesAreTheClassThresholds) {
    EXPECT_EQ(GUIDE_FILTER_GPU_LOG_DEBUG, velmora::LOG_LEVEL_DEBUG);
    EXPECT_EQ(GUIDE_FILTER_GPU_LOG_WARN, velmora::LOG_LEVEL_WARN);
    EXPECT_EQ(GUIDE_FILTER_GPU_LOG_ERROR, velmora::LOG_LEVEL_ERROR);
    guideFilterGpuSetLogLevel(GUIDE_FILTER_GPU_LOG_OFF);
    writeOneOfEach();
    EXPECT_TRUE(capture.records().empty()) << capture.dump();
}

TEST_F(LogLevelTest, RecordShapes) {
    writeOneOfEach();
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 3u) << capture.dump();
    for (const auto& r : records) EXPECT_EQ(r.tag, "VELMORA");
    EXPECT_EQ(records[0].text, "debug record 1");
    // The text holds this file's path and the helper's name, so moving or renaming either changes
    // what is expected here.
    EXPECT_EQ(records[1].text,
              "File: tests/common/log_test.cpp, Func: writeOneOfEach() --- warning record 2");
    EXPECT_EQ(records[2].text, "File: tests/common/log_test.cpp, Func: writeOneOfEach() Line: " +
                                   std::to_string(g_errorLine) + "--- error record 3");
}

TEST_F(LogLevelTest, SettersAndReference) {
    velmora::setLogLevelInternal(velmora::LOG_LEVEL_ERROR);
    EXPECT_EQ(velmora::getLogLevel(), velmora::LOG_LEVEL_ERROR);
    writeOneOfEach();
    EXPECT_EQ(capture.records().size(), 1u);

    capture.clear();
    // getLogLevel() returns a reference, so assigning to it changes the threshold the macros test:
    // the warning and the error now pass, the debug record does not.
    velmora::getLogLevel() = velmora::LOG_LEVEL_WARN;  // writes the level itself
    writeOneOfEach();
    EXPECT_EQ(capture.records().size(), 2u);
    EXPECT_EQ(&velmora::getLogLevel(), &velmora::getLogLevel());
}

TEST_F(LogLevelTest, SuppressedArgumentsAreNotEvaluated) {
    g_evaluations = 0;
    velmora::setLogLevel(5);
    VELMORA_LOGD("%d", countedArgument());
    VELMORA_LOGW("%d", countedArgument());
    VELMORA_LOGE("%d", countedArgument());
    // The macros test the level before they evaluate their arguments, so an argument with a side
    // effect has none while its class is silenced. Once the level is back at 1, the error macro
    // evaluates its argument exactly once.
    EXPECT_EQ(g_evaluations, 0);
    velmora::setLogLevel(1);
    VELMORA_LOGE("%d", countedArgument());
    EXPECT_EQ(g_evaluations, 1);
}

}  // namespace
