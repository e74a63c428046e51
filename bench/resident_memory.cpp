/*
 * Reads and resets this process's memory counters through /proc/self, and starts the same
 * executable again as a child whose standard output comes back through a pipe.
 */
#include "bench/resident_memory.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

extern char** environ;

namespace velmora_bench {

long statusKilobytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    // The colon is part of the match, so a field that is only the start of a longer name finds
    // nothing. stol skips the blanks before the number and stops at the unit.
    while (std::getline(status, line))
        if (line.compare(0, field.size() + 1, field + ":") == 0) return std::stol(line.substr(field.size() + 1));
    return -1;
}

// "5" resets the peak resident set size of the process (proc(5), clear_refs).
bool resetPeakResident() {
    std::ofstream clearRefs("/proc/self/clear_refs");
    clearRefs << "5";
    // The "5" may sit in the stream's buffer until the close, so a refusal by the kernel shows in
    // the stream state only afterwards.
    clearRefs.close();
    return bool(clearRefs);
}

bool runThisProgram(const std::vector<std::string>& arguments, std::string& output) {
    char self[4096] = {};
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    int fds[2];
    if (length <= 0 || pipe(fds) != 0) return false;
    std::vector<char*> argv{self};
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, self, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end has to go before the read loop: while it is open, read would never
    // report the end of the output.
    close(fds[1]);
    std::ostringstream text;
    char buffer[4096];
    for (ssize_t n; spawned == 0 && (n = read(fds[0], buffer, sizeof buffer)) > 0;) text.write(buffer, n);
    close(fds[0]);
    int status = 0;
    // The child is waited for only once the pipe is drained; one that filled the pipe would
    // otherwise block while the parent waited for it.
    if (spawned != 0 || waitpid(child, &status, 0) != child) return false;
    output = text.str();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace velmora_bench
