/*
 * Keeps the tally of a batch and prints it. Outcomes enter through record, which counts each index
 * once, and failUnreported sends the gaps down the same path. The final summary counts every photo
 * not in the failed list as filtered, so finish must come after all outcomes are in. The items are
 * held by reference and must outlive the report.
 */
#include "tools/velmora_filter/batch_report.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace velmora_tools {
namespace {

// Moves the cursor to the start of the line and erases to its end, so the next text replaces the
// progress line.
constexpr const char* kClearLine = "\r\033[K";

// "in/a.png: in/a.png: corrupt PNG" says the name once.
std::string withoutName(const std::string& error, const std::string& name) {
    const std::string prefix = name + ": ";
    // rfind with position 0 can match only at the start, which makes it a prefix test.
    return error.rfind(prefix, 0) == 0 ? error.substr(prefix.size()) : error;
}

}  // namespace

// Quiet also turns terminal_ off, which suppresses both the progress line and the clearing codes.
// The check is on stderr because progress goes there.
BatchReport::BatchReport(const std::vector<BatchItem>& items, bool quiet)
    : items_(items),
      quiet_(quiet),
      terminal_(!quiet && isatty(STDERR_FILENO)),
      reported_(items.size(), false),
      start_(std::chrono::steady_clock::now()) {}

void BatchReport::printLine(const std::string& line) {
    std::fprintf(stderr, "%svelmora-filter: %s\n", terminal_ ? kClearLine : "", line.c_str());
}

void BatchReport::drawProgress(const std::string& name) {
    if (!terminal_) return;
    // The line has no newline, so the next print can overwrite it.
    std::fprintf(stderr, "%svelmora-filter: %zu of %zu photos%s, last %s", kClearLine, done_, items_.size(),
                 failed_.empty() ? "" : (", " + std::to_string(failed_.size()) + " failed").c_str(), name.c_str());
    std::fflush(stderr);
}

void BatchReport::record(const PhotoOutcome& outcome) {
    // A repeated index is dropped, which keeps done_ from exceeding the number of items.
    if (outcome.index >= items_.size() || reported_[outcome.index]) return;
    reported_[outcome.index] = true;
    ++done_;
    const std::string& name = items_[outcome.index].input;
    if (!quiet_)
        for (const std::string& warning : outcome.warnings)
            printLine("warning: " + name + ": " + withoutName(warning, name));
    if (!outcome.ok) {
        failed_.push_back(name);
        printLine(name + ": " + withoutName(outcome.error, name));
    }
    drawProgress(name);
}

void BatchReport::failUnreported(const std::string& why) {
    for (size_t i = 0; i < items_.size(); ++i)
        if (!reported_[i]) record({i, false, why, {}});
}

int BatchReport::finish(int processes) {
    if (terminal_) std::fprintf(stderr, "%s", kClearLine);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    // With 10 photos and 2 failures this is 8. The time per photo divides elapsed time by all 10,
    // so parallel processes lower it.
    const size_t filtered = items_.size() - failed_.size();
    if (!quiet_)
        std::printf("filtered %zu of %zu photos in %.2f s (%.3f s a photo, %d %s)\n", filtered, items_.size(),
                    seconds, seconds / static_cast<double>(items_.size()), processes,
                    processes == 1 ? "process" : "processes");
    if (failed_.empty()) return 0;
    std::sort(failed_.begin(), failed_.end());  // as listed, whichever process ended first
    std::string names;
    for (const std::string& name : failed_) names += (names.empty() ? "" : ", ") + name;
    std::fprintf(stderr, "velmora-filter: %zu of %zu photos failed: %s\n", failed_.size(), items_.size(),
                 names.c_str());
    return 1;
}

}  // namespace velmora_tools
