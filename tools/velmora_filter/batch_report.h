#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "tools/velmora_filter/batch_list.h"

namespace velmora_tools {

// What became of one photo of a batch.
struct PhotoOutcome {
    size_t index = 0;  // into the batch's items
    bool ok = false;
    std::string error;                  // one line, when not ok
    std::vector<std::string> warnings;  // one line each
};

// The batch as its user sees it: a progress line on a terminal (never when
// stderr is piped or with quiet), each failure as one line on stderr as it
// comes (warnings unless quiet), then a summary: on stdout unless quiet, and
// the failures by name on stderr.
class BatchReport {
public:
    BatchReport(const std::vector<BatchItem>& items, bool quiet);
    void record(const PhotoOutcome& outcome);
    // Every photo no outcome came for fails with `why`.
    void failUnreported(const std::string& why);
    // The summary; the exit code (1 when any photo failed).
    int finish(int processes);

private:
    void printLine(const std::string& line);
    void drawProgress(const std::string& name);

    const std::vector<BatchItem>& items_;
    bool quiet_;
    bool terminal_;
    std::vector<bool> reported_;
    size_t done_ = 0;
    std::vector<std::string> failed_;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace velmora_tools
