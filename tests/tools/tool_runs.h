// Running velmora-filter from a test: its exit code and what it printed; and
// the test images the tool's tests filter.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tools/velmora_filter/image_io.h"

extern char** environ;

namespace tool_runs {

using velmora_tools::RgbImage;
using Bytes = std::vector<unsigned char>;
namespace fs = std::filesystem;

struct RunResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

inline std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The test's own environment with `changes` applied: "NAME=value" replaces
// or adds, a bare "NAME" removes.
inline std::vector<std::string> environmentWith(const std::vector<std::string>& changes) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const std::string& o : changes) {
            const std::string name = o.substr(0, o.find('=')) + "=";
            replaced |= entry.compare(0, name.size(), name) == 0;
        }
        if (!replaced) env.push_back(entry);
    }
    for (const std::string& o : changes)
        if (o.find('=') != std::string::npos) env.push_back(o);
    return env;
}

// Starts `program` (the tool by default) with stdout and stderr going to the
// named files.
inline pid_t spawnTool(const std::vector<std::string>& args, const std::vector<std::string>& environment,
                const std::string& outPath, const std::string& errPath,
                const char* program = VELMORA_FILTER_TOOL) {
    std::vector<char*> argv = {const_cast<char*>(program)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env = environmentWith(environment);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

// Runs the tool with `args` and `environment` changes (see environmentWith).
inline RunResult runTool(const std::vector<std::string>& args, const fs::path& dir,
                  const std::vector<std::string>& environment = {},
                  const char* program = VELMORA_FILTER_TOOL) {
    const std::string outPath = (dir / "stdout.txt").string(), errPath = (dir / "stderr.txt").string();
    RunResult result;
    const pid_t pid = spawnTool(args, environment, outPath, errPath, program);
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    result.out = readText(outPath);
    result.err = readText(errPath);
    fs::remove(outPath);
    fs::remove(errPath);
    return result;
}

inline RgbImage makeImage(int width, int height, unsigned seed) {
    // Smooth ramps with a hard vertical edge and some noise, so the filter's
    // edge-keeping and colour transfer both show.
    std::mt19937 rng(seed);
    RgbImage image{width, height, Bytes(static_cast<size_t>(width) * height * 3)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) {
                const int base = (x < width / 2 ? 40 : 180) + c * 20 + y;
                image.pixels[(static_cast<size_t>(y) * width + x) * 3 + c] =
                    static_cast<unsigned char>(std::min(255, base + static_cast<int>(rng() % 16)));
            }
    return image;
}

}  // namespace tool_runs
