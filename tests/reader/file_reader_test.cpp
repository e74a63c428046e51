#include <android/log.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "log_capture.h"
#include "reader/velmora_file_reader.h"

using velmora_test::LogCapture;

namespace {

const char kRecordPrefix[] = "File: reader/velmora_file_reader.cpp, Func: readFile() Line: ";
const char kOpenFailure[] = "--- brisko framework failed to open input file:";
const char kReadFailure[] = "--- brisko framework failed to read input file\n";

// Stands for "never written by the reader".
char* const kUntouchedData = reinterpret_cast<char*>(uintptr_t{0x5a5a});
constexpr uint32_t kUntouchedSize = 0xC0FFEE;

class FileReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = ::testing::TempDir() + "file_reader_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        for (const std::string& p : created_) unlink(p.c_str());
        rmdir(dir_.c_str());
    }

    std::string path(const char* name) {
        created_.push_back(dir_ + "/" + name);
        return created_.back();
    }
    std::string writeFile(const char* name, const std::string& bytes) {
        const std::string p = path(name);
        const int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        close(fd);
        return p;
    }

    // One error record of the reader, containing `message`.
    void expectOnlyRecord(const std::string& message) {
        const auto records = capture_.records();
        ASSERT_EQ(records.size(), 1u) << capture_.dump();
        EXPECT_EQ(records[0].priority, ANDROID_LOG_ERROR);
        EXPECT_EQ(records[0].tag, "VELMORA");
        EXPECT_EQ(records[0].text.rfind(kRecordPrefix, 0), 0u) << records[0].text;
        EXPECT_NE(records[0].text.find(message), std::string::npos) << records[0].text;
    }

    std::string dir_;
    std::vector<std::string> created_;
    LogCapture capture_;
    velmora::CFileReader reader_;
    velmora::SResourcesInfo info_{kUntouchedData, kUntouchedSize};
};

TEST_F(FileReaderTest, ReadsEveryByteUnchanged) {
    const std::string contents[] = {
        std::string("ab\r\ncd\r\n\0z", 10),  // CR LF pairs and a NUL stay as they are
        std::string(),
        std::string(70000, '\x1a'),  // longer than one stream buffer; ^Z is no end mark
    };
    for (const std::string& bytes : contents) {
        SCOPED_TRACE(bytes.size());
        const std::string file = writeFile(("f" + std::to_string(bytes.size())).c_str(), bytes);
        // A buffer the record held before is the caller's, not the reader's, to free.
        char* previous = new char[8];
        info_ = {previous, 8};
        ASSERT_TRUE(reader_.readFile(file.c_str(), info_)) << capture_.dump();
        EXPECT_NE(info_.data, previous);
        ASSERT_EQ(info_.size, bytes.size());
        EXPECT_EQ(std::string(info_.data, info_.size), bytes);
        EXPECT_EQ(capture_.records().size(), 0u) << capture_.dump();
        delete[] info_.data;
        delete[] previous;
    }
}

TEST_F(FileReaderTest, MissingPathLeavesTheRecordAlone) {
    const std::string missing = dir_ + "/no_such_file";
    EXPECT_FALSE(reader_.readFile(missing.c_str(), info_));
    expectOnlyRecord(kOpenFailure + missing + "\n");
    EXPECT_EQ(info_.data, kUntouchedData);
    EXPECT_EQ(info_.size, kUntouchedSize);
}

TEST_F(FileReaderTest, NullPathIsAnOpenFailure) {
    EXPECT_FALSE(reader_.readFile(nullptr, info_));
    expectOnlyRecord(kOpenFailure);
    EXPECT_EQ(info_.data, kUntouchedData);
}

// A FIFO has no end position, so its length is unknown: refused before anything
// is allocated. Our own read-write descriptor keeps the reader's open from blocking.
TEST_F(FileReaderTest, FifoIsRefusedBeforeAllocating) {
    const std::string fifo = path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int keepOpen = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(keepOpen, 0);
    ASSERT_EQ(write(keepOpen, "data", 4), 4);
    EXPECT_FALSE(reader_.readFile(fifo.c_str(), info_));
    close(keepOpen);
    expectOnlyRecord(kReadFailure);
    EXPECT_EQ(info_.data, kUntouchedData);
    EXPECT_EQ(info_.size, kUntouchedSize);
}

// 4 GiB does not fit the 32-bit size; a sparse file costs no disk space.
TEST_F(FileReaderTest, FileOfFourGibibytesIsRefusedBeforeAllocating) {
    const std::string file = writeFile("huge", "");
    if (truncate(file.c_str(), int64_t{1} << 32) != 0) GTEST_SKIP() << "no sparse files here";
    EXPECT_FALSE(reader_.readFile(file.c_str(), info_));
    expectOnlyRecord(kReadFailure);
    EXPECT_EQ(info_.data, kUntouchedData);
    EXPECT_EQ(info_.size, kUntouchedSize);
}

}  // namespace
