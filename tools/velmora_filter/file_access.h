#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace velmora_tools {

// No PNG or JPEG the decoder accepts needs more: its largest image stored
// uncompressed is 768 MiB.
constexpr long long kMaxInputBytes = 1024LL * 1024 * 1024;

// Reads a whole regular file, or standard input for "-".
// Directories, FIFOs, devices and files above kMaxInputBytes are refused
// before anything is read, with a one-line reason.
bool readInputFile(const std::string& path, std::vector<unsigned char>& bytes, std::string& error);

using StreamWriter = std::function<bool(FILE*, std::string&)>;

// Writes `path` so that it ends up either whole or untouched: into a
// temporary file beside the final target (symbolic links followed), given the
// existing file's mode, then put in its place. The temporary is unnamed
// (O_TMPFILE, linked in place when complete) where the file system allows,
// so that not even SIGKILL leaves it behind; elsewhere it is a named file
// renamed over the target. An existing FIFO or device is written in place,
// "-" is standard output. `error` is one line.
bool writeOutputFile(const std::string& path, const StreamWriter& write, std::string& error);

// From now on SIGINT, SIGTERM and SIGHUP remove a named temporary file that
// writeOutputFile has open, then end the process by that signal as usual.
void removeTemporaryOutputOnSignals();

}  // namespace velmora_tools
