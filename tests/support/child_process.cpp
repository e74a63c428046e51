#include "child_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace velmora_test {
namespace {

// Waits for `child` until the deadline; true when it ended, with its status.
bool waitUntil(pid_t child, std::chrono::steady_clock::time_point deadline, int* status) {
    while (waitpid(child, status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string readAll(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, size_t(got));
    return text;
}

}  // namespace

ChildOutcome inChild(const std::function<std::string()>& body, int watchdogSeconds) {
    ChildOutcome outcome;
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return outcome;
    const pid_t child = fork();
    if (child == 0) {
        close(pipeEnds[0]);
        std::string report;
        try {
            report = body();
        } catch (...) {
            report += "the child's body threw\n";  // reported here, never to the test runner
        }
        if (write(pipeEnds[1], report.data(), report.size()) < 0) std::_Exit(3);
        close(pipeEnds[1]);
        // As multiprocessing's children leave: the exit handlers are the
        // parent's (Mesa's joins driver threads that a fork did not copy).
        std::_Exit(0);
    }
    close(pipeEnds[1]);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(watchdogSeconds);
    if (!waitUntil(child, deadline, &status)) {
        outcome.hung = true;
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    outcome.report = readAll(pipeEnds[0]);
    close(pipeEnds[0]);
    if (!outcome.hung && WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
    if (!outcome.hung && WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
    return outcome;
}

std::string describe(const ChildOutcome& o) {
    const std::string wrote = "; it wrote: " + o.report;
    if (o.hung) return "the child hung" + wrote;
    if (o.signal != 0) return "the child died of signal " + std::to_string(o.signal) + wrote;
    return "the child exited with " + std::to_string(o.exitCode) + wrote;
}

}  // namespace velmora_test
