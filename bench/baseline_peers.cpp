/*
 * Measures session frames of the linked library beside those of another build, stream by stream.
 * One kind of peer runs its frames in this process; the other starts a server process, hands it
 * the images through shared memory and drives it with one-line requests over two pipes. The two
 * peers of a stream share one vector, filled by the first in verify and read by the second in its
 * own, so for each workload the first has to be verified before the second.
 */
#include "bench/baseline_peers.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "bench/session_frames.h"
#include "bench/shared_images.h"

extern char** environ;

namespace velmora_bench {
namespace {

const FrameStream kStreams[] = {
    {FrameKind::kMemory, GUIDE_FILTER_GPU_MODEL_PER_CHANNEL, 0},
    {FrameKind::kMemory, GUIDE_FILTER_GPU_MODEL_COLOR, 0},
    {FrameKind::kTextures, GUIDE_FILTER_GPU_MODEL_PER_CHANNEL, 0},
    {FrameKind::kTextures, GUIDE_FILTER_GPU_MODEL_COLOR, 0},
};

// Filled by position, so the order must follow LibraryApi's fields. The server fills the same
// table through dlsym, which lets SessionFrames drive both builds.
LibraryApi linkedLibrary() {
    return {guideFilterGpuSessionCreate, guideFilterGpuSessionCreateShared, guideFilterGpuSessionProcessEx,
            guideFilterGpuSessionProcessTextures, guideFilterGpuSessionDestroy, guideFilterGpuLastError};
}

// Today's frames: the last one's RGB is kept for the baseline to compare with,
// when there is one (`last` not null).
class TodayFramesPeer : public Peer {
public:
    TodayFramesPeer(const FrameStream& stream, int frames, std::shared_ptr<std::vector<unsigned char>> last)
        : stream_(stream), frames_(frames), session_(linkedLibrary(), stream), last_(std::move(last)) {}
    std::string name() const override { return kTodaySide + frameStreamName(stream_); }
    int framesPerRun() const override { return frames_; }
    bool prepare(const Workload& w, std::string& error) override { return session_.prepare(w, error); }
    bool run(Workload& w, Sample& sample, std::string& error) override {
        FrameTimes times;
        if (!session_.run(w, frames_, times, error)) return false;
        sample.total = times.wallMs;
        sample.cpu = times.cpuMs;
        return true;
    }
    // Judges nothing and returns true; it only publishes the last frame's RGB for the paired peer.
    bool verify(const Workload& w, std::string&) override {
        if (last_) session_.outputRgb(w, *last_);
        return true;
    }

private:
    FrameStream stream_;
    int frames_;
    SessionFrames session_;
    std::shared_ptr<std::vector<unsigned char>> last_;
};

// The baseline's frames, served by a child process on request.
class BaselineFramesPeer : public Peer {
public:
    BaselineFramesPeer(std::string library, const FrameStream& stream, int frames,
                       std::shared_ptr<const std::vector<unsigned char>> newest)
        : library_(std::move(library)), stream_(stream), frames_(frames), newest_(std::move(newest)) {}
    ~BaselineFramesPeer() override { stop(); }
    std::string name() const override { return kBaselineSide + frameStreamName(stream_); }
    int framesPerRun() const override { return frames_; }
    bool prepare(const Workload& w, std::string& error) override {
        if (child_ <= 0 && !start(error)) return false;
        if (!images_.map(w, true)) {
            error = "cannot map the shared images";
            return false;
        }
        // The copies come before the request, because the server takes its own copy of the images
        // while it handles prepare.
        std::memcpy(images_.input(), w.input.data(), images_.inputBytes());
        std::memcpy(images_.guide(), w.guide.data(), images_.guideBytes());
        char request[160];
        // Widths go before heights, as the server reads them. The longest line, with four
        // 11-character ints and two 20-digit sizes, is 97 characters and fits.
        std::snprintf(request, sizeof request, "prepare %d %d %d %d %zu %zu", w.srcWidth, w.srcHeight, w.smallWidth,
                      w.smallHeight, w.rowPitch, w.guidePitch);
        std::string reply;
        return ask(request, reply, error);
    }
    bool run(Workload&, Sample& sample, std::string& error) override {
        std::string reply;
        // An answer "ok 12.5000 8.2500" gives 12.5 ms wall and 8.25 ms CPU. The server times the
        // frames itself, so the pipe round trip is not in them.
        if (!ask("run " + std::to_string(frames_), reply, error)) return false;
        if (std::sscanf(reply.c_str(), "%lf %lf", &sample.total, &sample.cpu) == 2) return true;
        error = "unreadable answer: " + reply;
        return false;
    }
    bool verify(const Workload& w, std::string&) override {
        std::vector<unsigned char> frame(images_.output(), images_.output() + images_.inputBytes());
        const RowDifference d = rowDifference(w, *newest_, frame);
        // Maxima over every workload verified so far: 30 differing values of 10000 give 0.003, and
        // a later 0.001 leaves that in place.
        largest_ = std::max(largest_, d.largest);
        fraction_ = std::max(fraction_, double(d.differing) / double(d.values));
        return true;
    }
    bool differenceFromPair(int& largest, double& fraction) const override {
        largest = largest_;
        fraction = fraction_;
        return true;
    }

private:
    std::string serverPath() const {
        char self[4096] = {};
        const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
        // readlink writes no terminator, so its length bounds the string. "/opt/b/bench" gives
        // "/opt/b/velmora-baseline-server"; if the link cannot be read, npos + 1 is 0 and the bare
        // name remains.
        std::string path(self, length > 0 ? size_t(length) : 0);
        return path.substr(0, path.rfind('/') + 1) + "velmora-baseline-server";
    }

    bool start(std::string& error) {
        int toChild[2], fromChild[2];
        // O_CLOEXEC keeps the raw pipe ends out of the child. A server holding the write end of
        // its own stdin would never see end of input, and stop would wait forever.
        if (!images_.create() || pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) {
            error = "cannot make the shared memory or the pipes";
            return false;
        }
        // A server that stopped then fails the request instead of ending this process.
        std::signal(SIGPIPE, SIG_IGN);
        const std::string server = serverPath();
        // In the order the server's main reads them. The descriptor travels as a number, so the
        // child has to inherit it under that number.
        const std::vector<std::string> arguments{server, library_, std::to_string(images_.fd()),
                                                 stream_.kind == FrameKind::kTextures ? "1" : "0",
                                                 std::to_string(stream_.model), std::to_string(stream_.radius)};
        std::vector<char*> argv;
        for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
        const int spawned = posix_spawn(&child_, server.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // The child's ends are closed here so that a server that exits shows up as end of file in
        // fgets and as a failed write, not as an endless wait.
        close(toChild[0]);
        close(fromChild[1]);
        requests_ = toChild[1];
        answers_ = fdopen(fromChild[0], "r");
        if (spawned == 0 && answers_ != nullptr) return true;
        error = "cannot start " + server;
        child_ = 0;
        return false;
    }

    // Sends one request line and reads the answer; `reply` is what follows "ok".
    bool ask(const std::string& request, std::string& reply, std::string& error) {
        const std::string line = request + "\n";
        char answer[1024] = {};
        if (write(requests_, line.data(), line.size()) != ssize_t(line.size()) ||
            std::fgets(answer, sizeof answer, answers_) == nullptr) {
            error = "the baseline server stopped";
            return false;
        }
        std::string text(answer);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        if (text.rfind("ok", 0) == 0) {
            // "ok 12.5 8.2" leaves "12.5 8.2"; a bare "ok" from prepare leaves an empty reply.
            reply = text.size() > 3 ? text.substr(3) : "";
            return true;
        }
        error = "baseline server: " + text;
        return false;
    }

    void stop() {
        // Closing the request pipe first ends the server's read loop, so waitpid can return. The
        // initial -1, null and 0 make this a no-op when no server was started.
        if (requests_ >= 0) close(requests_);
        if (answers_ != nullptr) std::fclose(answers_);
        int status = 0;
        if (child_ > 0) waitpid(child_, &status, 0);
    }

    std::string library_;
    FrameStream stream_;
    int frames_;
    std::shared_ptr<const std::vector<unsigned char>> newest_;
    SharedImages images_;
    pid_t child_ = 0;
    int requests_ = -1;
    FILE* answers_ = nullptr;
    int largest_ = 0;
    double fraction_ = 0;
};

}  // namespace

std::vector<std::unique_ptr<Peer>> makeBaselinePeers(const std::string& libraryPath, int frames) {
    std::vector<std::unique_ptr<Peer>> peers;
    for (const FrameStream& stream : kStreams) {
        if (libraryPath.empty()) {
            peers.push_back(std::make_unique<TodayFramesPeer>(stream, frames, nullptr));
            continue;
        }
        // A fresh vector for each stream, so frames of one kind or model are not compared with
        // those of another.
        auto last = std::make_shared<std::vector<unsigned char>>();
        peers.push_back(std::make_unique<TodayFramesPeer>(stream, frames, last));
        peers.push_back(std::make_unique<BaselineFramesPeer>(libraryPath, stream, frames, last));
    }
    return peers;
}

}  // namespace velmora_bench
