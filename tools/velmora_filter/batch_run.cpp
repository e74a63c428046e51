/*
 * Runs a batch through the GPU guide filter, in this process or in several forked ones, and
 * returns the report's exit code. Within a process three stages overlap: the next photo is read,
 * the current one filtered and the previous one written. Forked children claim photos from a
 * counter in shared memory and send their outcomes as text lines through one pipe. The parent does
 * no filtering: it reads those lines, waits for the children and fails the photos nobody reported.
 */
#include "tools/velmora_filter/batch_run.h"

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <new>
#include <sstream>
#include <string>

#include "algorithm/velmora_gpu_image.h"
#include "algorithm/velmora_gpu_session.h"
#include "tools/velmora_filter/batch_report.h"

namespace velmora_tools {
namespace {

using NextIndex = std::function<long()>;  // the next photo to take, -1 when none is left
using Report = std::function<void(const PhotoOutcome&)>;

// A photo read and checked by the reading thread.
struct LoadedPhoto {
    long index = -1;
    bool ok = false;
    PhotoPair pair;
    std::vector<std::string> warnings;
    std::string error;
};

// An item with a problem from the listing is not read, but still travels on as a failed photo, so
// it is reported like any other failure.
LoadedPhoto loadPhoto(const BatchItem& item, long index, const FilterSettings& settings) {
    LoadedPhoto photo;
    photo.index = index;
    if (!item.problem.empty()) photo.error = item.problem;
    else photo.ok = loadPhotoPair(item.input, item.guide, settings, photo.pair, photo.warnings, photo.error);
    return photo;
}

// The index is claimed on the calling thread, before the task starts. With no photo left the
// returned future is invalid, which is what ends the loop in filterPhotos.
std::future<LoadedPhoto> startLoading(const std::vector<BatchItem>& items, const FilterSettings& settings,
                                      const NextIndex& next) {
    const long index = next();
    if (index < 0) return {};
    // items and settings are captured by reference and must outlive the task; index is a local and
    // is copied.
    return std::async(std::launch::async, [&items, &settings, index] {
        return loadPhoto(items[static_cast<size_t>(index)], index, settings);
    });
}

PhotoOutcome outcomeOf(const LoadedPhoto& photo) {
    return {static_cast<size_t>(photo.index), photo.ok, photo.error, photo.warnings};
}

// The GPU's part, on the session's thread.
void filterPhoto(GuideFilterGpuSession* session, const FilterSettings& settings, LoadedPhoto& photo,
                 RgbImage& output) {
    const RgbImage& input = photo.pair.input;
    // The output takes the input's dimensions and byte count, and must be allocated before its
    // descriptor is handed to the filter.
    output = {input.width, input.height, std::vector<unsigned char>(input.pixels.size())};
    const GuideFilterGpuImage in = rgbImageOf(input), guide = rgbImageOf(photo.pair.guide);
    const GuideFilterGpuImage out = rgbImageOf(output);
    const GuideFilterGpuOptions options = filterOptionsOf(settings);
    const int status = guideFilterGpuSessionProcessEx(session, &in, &guide, &out, &options);
    if (status == 0) return;
    // Clearing ok makes filterPhotos report this photo instead of saving its output.
    photo.ok = false;
    photo.error = "guide filter failed with status " + std::to_string(status) + ": " + guideFilterGpuLastError();
}

std::future<PhotoOutcome> startSaving(const BatchItem& item, const FilterSettings& settings, LoadedPhoto photo,
                                      RgbImage output) {
    // The photo and the output are moved into the task, so the caller can go on to the next photo
    // while this one is written. The item is only referenced.
    return std::async(std::launch::async,
                      [&item, &settings, photo = std::move(photo), output = std::move(output)]() mutable {
                          // The outcome starts with the warnings from reading; ok is then replaced
                          // by the result of the save.
                          PhotoOutcome outcome = outcomeOf(photo);
                          outcome.ok = savePhotoOutput(item.output, photo.pair, output, settings, outcome.error);
                          return outcome;
                      });
}

// One process's share: photos taken from `next` until none is left, the
// next one read and the last one written while the GPU filters.
void filterPhotos(const std::vector<BatchItem>& items, const FilterSettings& settings, const NextIndex& next,
                  const Report& report) {
    // When no session can be created the loop still runs, so each photo gets its own failure, and
    // one that could not be read keeps its own error.
    GuideFilterGpuSession* session = nullptr;
    std::string sessionError;
    if (guideFilterGpuSessionCreate(&session) != 0)
        sessionError = std::string("cannot create a GPU context: ") + guideFilterGpuLastError();
    std::future<LoadedPhoto> loading = startLoading(items, settings, next);
    std::future<PhotoOutcome> saving;
    while (loading.valid()) {
        LoadedPhoto photo = loading.get();
        // Started before the filtering, so that reading overlaps with the GPU work. The process
        // thus holds a claim on two photos at once.
        loading = startLoading(items, settings, next);
        if (photo.ok && session == nullptr) {
            photo.ok = false;
            photo.error = sessionError;
        }
        RgbImage output;
        if (photo.ok) filterPhoto(session, settings, photo, output);
        // Waiting here, after the filtering, lets the previous write overlap with it while
        // limiting how many photos are in memory. Outcomes are reported on this thread, in the
        // order the photos were taken.
        if (saving.valid()) report(saving.get());  // one photo written at a time
        // Reading photo.index beside the move is valid in either order of evaluation, because
        // moving a long leaves its value in place.
        if (photo.ok)
            saving = startSaving(items[static_cast<size_t>(photo.index)], settings, std::move(photo),
                                 std::move(output));
        else
            report(outcomeOf(photo));
    }
    if (saving.valid()) report(saving.get());
    if (session) guideFilterGpuSessionDestroy(session);
}

// --- processes ----------------------------------------------------------------
// Children send their outcomes up one pipe, a line each (short enough to be
// written at once): "W index text" for a warning, "R index ok text" for the
// outcome.
constexpr size_t kMaxTextBytes = 1000;

// Cutting the text keeps a whole line below about 1030 bytes. Linux writes up to 4096 bytes to a
// pipe in one piece, so lines of different children do not mix.
std::string fieldText(const std::string& text) {
    std::string field = text.substr(0, kMaxTextBytes);
    for (char& c : field)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return field;
}

// write may accept only part of the data, so the rest is sent in further rounds. On an error it
// gives up quietly; a photo whose outcome is lost this way is failed by the parent as unreported.
void writeAll(int fd, const std::string& line) {
    for (size_t written = 0; written < line.size();) {
        const ssize_t n = write(fd, line.data() + written, line.size() - written);
        if (n <= 0) return;
        written += static_cast<size_t>(n);
    }
}

void sendOutcome(int fd, const PhotoOutcome& outcome) {
    // Warnings must go before the outcome, because the receiver attaches those it has gathered
    // when the R line arrives.
    for (const std::string& warning : outcome.warnings)
        writeAll(fd, "W\t" + std::to_string(outcome.index) + "\t" + fieldText(warning) + "\n");
    writeAll(fd, "R\t" + std::to_string(outcome.index) + "\t" + (outcome.ok ? "1" : "0") + "\t" +
                     fieldText(outcome.error) + "\n");
}

// Reads the children's lines into the report until every child has closed the pipe.
void receiveOutcomes(int fd, BatchReport& report) {
    FILE* stream = fdopen(fd, "r");
    if (!stream) return;
    std::vector<std::vector<std::string>> warnings;
    char* line = nullptr;
    size_t capacity = 0;
    // The end of the pipe is reached only once every write end is closed, so the caller must have
    // closed its own before this loop.
    for (ssize_t length; (length = getline(&line, &capacity, stream)) > 0;) {
        std::string kind, index, rest;
        // The last character, the newline, is left out.
        std::istringstream fields(std::string(line, static_cast<size_t>(length) - 1));
        if (!std::getline(fields, kind, '\t') || !std::getline(fields, index, '\t')) continue;
        std::getline(fields, rest);
        const size_t at = std::stoul(index);
        if (warnings.size() <= at) warnings.resize(at + 1);
        if (kind == "W") {
            warnings[at].push_back(rest);
        } else if (kind == "R" && !rest.empty()) {
            // For a failure, rest is "0", a tab and the error: character 0 is the flag and the
            // text starts at 2. A success without text has length 2 and gives an empty error.
            report.record({at, rest[0] == '1', rest.size() > 2 ? rest.substr(2) : "", std::move(warnings[at])});
        }
    }
    std::free(line);
    std::fclose(stream);
}

std::string endText(int status) {
    if (WIFSIGNALED(status)) return std::string("ended by signal ") + strsignal(WTERMSIG(status));
    return "ended with status " + std::to_string(WEXITSTATUS(status));
}

// Forks `jobs` children, each filtering the photos it takes from `counter`
// and sending their outcomes down `fd`; returns their ids.
std::vector<pid_t> startWorkers(const std::vector<BatchItem>& items, const FilterSettings& settings, int jobs,
                                std::atomic<long>* counter, const int fds[2]) {
    const long count = static_cast<long>(items.size());
    // Text still buffered would be copied into every child and could be printed more than once.
    std::fflush(stdout);
    std::fflush(stderr);
    std::vector<pid_t> children;
    for (int j = 0; j < jobs; ++j) {
        const pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            // The GPU session is created in here, after the fork, so each child has its own.
            filterPhotos(items, settings, [&] {
                // fetch_add gives each index to one process only. With 3 photos the values 0, 1
                // and 2 are used, and any later value becomes -1.
                const long index = counter->fetch_add(1);
                return index < count ? index : -1;
            }, [&](const PhotoOutcome& outcome) { sendOutcome(fds[1], outcome); });
            // _exit keeps the child from returning into the parent's code and skips exit handlers
            // and stdio buffers inherited from it.
            _exit(0);
        }
        // A fork that fails is skipped: the children that did start take all photos from the
        // shared counter.
        if (pid > 0) children.push_back(pid);
    }
    return children;
}

// Why photos no child reported are missing: the last child that did not end well.
std::string waitForWorkers(const std::vector<pid_t>& children) {
    std::string ended = children.empty() ? "cannot start the worker processes"
                                         : "not filtered: no worker process reported it";
    // Every child is waited for, even after a bad end was found, so that none remains as a zombie.
    for (pid_t child : children) {
        int status = 0;
        if (waitpid(child, &status, 0) == child && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
            ended = "not filtered: a worker process " + endText(status);
    }
    return ended;
}

int runInProcesses(const std::vector<BatchItem>& items, const FilterSettings& settings, int jobs,
                   BatchReport& report) {
    // The next photo's index, shared by the children: each takes one at a time.
    void* shared = mmap(nullptr, sizeof(std::atomic<long>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS,
                        -1, 0);
    int fds[2];
    // pipe is not called when the mapping failed, so errno belongs to the call that went wrong.
    if (shared == MAP_FAILED || pipe(fds) != 0) {
        report.failUnreported(std::string("cannot start the worker processes: ") + std::strerror(errno));
        if (shared != MAP_FAILED) munmap(shared, sizeof(std::atomic<long>));
        return 0;
    }
    // The counter is constructed in the shared mapping before the first fork, so all children
    // advance the same one.
    const std::vector<pid_t> children =
        startWorkers(items, settings, jobs, new (shared) std::atomic<long>(0), fds);
    // Must come after the forks, which inherit this end, and before the reading, which would
    // otherwise never see the end of the pipe.
    close(fds[1]);
    // Reading comes before waiting: a child blocked on a full pipe could not exit, and the parent
    // would wait for it forever.
    receiveOutcomes(fds[0], report);
    report.failUnreported(waitForWorkers(children));
    munmap(shared, sizeof(std::atomic<long>));
    return static_cast<int>(children.size());
}

}  // namespace

int runBatch(const std::vector<BatchItem>& items, const FilterSettings& settings, int jobs, bool quiet) {
    BatchReport report(items, quiet);
    // No more processes than photos: 8 jobs for 3 photos start 3. A single one runs here without a
    // fork.
    const int processes = static_cast<int>(std::min<size_t>(static_cast<size_t>(jobs), items.size()));
    if (processes <= 1) {
        long next = 0;
        const long count = static_cast<long>(items.size());
        // A plain counter is enough, since filterPhotos calls next on this thread and not from its
        // tasks.
        filterPhotos(items, settings, [&] { return next < count ? next++ : -1; },
                     [&](const PhotoOutcome& outcome) { report.record(outcome); });
        return report.finish(1);
    }
    return report.finish(runInProcesses(items, settings, processes, report));
}

}  // namespace velmora_tools
