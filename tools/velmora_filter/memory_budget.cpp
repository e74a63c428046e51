/*
 * Estimates how much more memory the process can take and turns down a request above that. The
 * figure is the smaller of the kernel's available memory and what an address-space limit leaves;
 * both are read afresh on each call. A source that gives nothing reports -1, and with no figure at
 * all a request passes.
 */
#include "tools/velmora_filter/memory_budget.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

namespace velmora_tools {
namespace {

// A "Name:   123 kB" line of a /proc file, in bytes; -1 without it.
long long procKibibytes(const char* file, const std::string& name) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, name.size(), name) != 0) continue;
        return std::stoll(line.substr(name.size())) * 1024;
    }
    return -1;
}

// What an address-space limit leaves of it; -1 without a limit.
long long addressSpaceLeft() {
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return -1;
    // An unreadable VmSize counts as 0 used; its -1 would otherwise add a byte to the limit.
    const long long used = std::max(0LL, procKibibytes("/proc/self/status", "VmSize:"));
    return std::max(0LL, static_cast<long long>(limit.rlim_cur) - used);
}

std::string gibibytes(long long bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f GiB", static_cast<double>(bytes) / (1LL << 30));
    return text;
}

}  // namespace

long long memoryBudgetBytes() {
    const long long available = procKibibytes("/proc/meminfo", "MemAvailable:");
    const long long left = addressSpaceLeft();
    // The larger value is the known one: -1 and 4096 give 4096, two unknowns stay -1.
    if (available < 0 || left < 0) return std::max(available, left);
    return std::min(available, left);
}

bool fitsInMemory(long long bytes, const std::string& what, std::string& error) {
    const long long budget = memoryBudgetBytes();
    if (budget < 0 || bytes <= budget) return true;
    error = what + " needs " + gibibytes(bytes) + " of memory, more than the " + gibibytes(budget) +
            " available";
    return false;
}

}  // namespace velmora_tools
