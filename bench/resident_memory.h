#pragma once

// Peak resident memory of a process, from /proc/self (Linux), and running the
// bench again in a child process so that each peer's peak is its own.

#include <string>
#include <vector>

namespace velmora_bench {

// A field of /proc/self/status in kB ("VmRSS", "VmHWM"); -1 when it is not there.
long statusKilobytes(const std::string& field);
// Lowers the peak (VmHWM) to what is resident now; false when the kernel refuses.
bool resetPeakResident();

// Runs this program again with `arguments` and gives back what it wrote to
// its standard output; false when it could not start or did not exit with 0.
bool runThisProgram(const std::vector<std::string>& arguments, std::string& output);

}  // namespace velmora_bench
