// Apart from log_test.cpp: not among the CPU-only tests that the arm64 stage
// runs under qemu-user, where a second thread never starts on this machine.

#include <android/log.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "common/velmora_log.h"
#include "log_capture.h"
#include "reader/velmora_file_reader.h"

namespace {

// A host sets the level on one thread while the library writes records on
// others. Meant for ThreadSanitizer, which reports a plain level variable as a
// data race here; elsewhere it checks only that every record is a whole one.
TEST(LogLevelConcurrency, LevelSetWhileOtherThreadsWriteRecords) {
    velmora_test::LogCapture capture;
    constexpr int kWriters = 4;
    constexpr int kReadsEach = 200;
    constexpr int kLevelChanges = 2000;
    std::thread setter([] {
        for (int i = 0; i < kLevelChanges; ++i)
            velmora::setLogLevel(i % 2 == 0 ? velmora::LOG_LEVEL_ERROR : 5);
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([] {
            velmora::CFileReader reader;
            for (int i = 0; i < kReadsEach; ++i) {
                velmora::SResourcesInfo info{};
                reader.readFile("/nonexistent/velmora-log-test", info);  // one error record
            }
        });
    for (std::thread& w : writers) w.join();
    setter.join();
    velmora::setLogLevel(velmora::LOG_LEVEL_DEBUG);
    const int written = capture.count("failed to open input file", ANDROID_LOG_ERROR);
    EXPECT_LE(written, kWriters * kReadsEach);
    EXPECT_EQ(static_cast<size_t>(written), capture.records().size()) << capture.dump();
}

}  // namespace
