#pragma once

#include <string>
#include <vector>

namespace velmora_test {

struct LogRecord {
    int priority;
    std::string tag;
    std::string text;  // fully formatted
};

// Receives every record written to liblog while it lives (one at a time per
// process). It also lowers liblog's minimum priority to debug, which the host
// build drops by default.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogRecord> records() const;
    void clear();
    // Records whose text contains `needle` (any priority when priority is 0).
    int count(const std::string& needle, int priority = 0) const;
    bool contains(const std::string& needle, int priority = 0) const {
        return count(needle, priority) > 0;
    }
    // All texts, one a line, for failure messages.
    std::string dump() const;
};

}  // namespace velmora_test
