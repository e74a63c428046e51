#pragma once

// A test's body run in a forked child under a watchdog: what a call does in
// another process (a fork of this one, a process with other limits) without
// a crash or a hang taking the test down.

#include <functional>
#include <string>

namespace velmora_test {

// What a child did: its report, or how it ended.
struct ChildOutcome {
    bool hung = false;
    int signal = 0;      // the signal that ended it, 0: it exited
    int exitCode = -1;
    std::string report;  // what the child's body returned
};

// Runs `body` in a forked child that sends back what it returns and leaves
// with _Exit(0), running no exit handler; a child still running after
// `watchdogSeconds` is killed and reported as hung.
ChildOutcome inChild(const std::function<std::string()>& body, int watchdogSeconds = 10);

// One line saying how the child ended and what it wrote.
std::string describe(const ChildOutcome& outcome);

}  // namespace velmora_test
