#pragma once

#include <string>

namespace velmora_tools {

// Bytes this process may still take: the system's available memory
// (MemAvailable), or less under an address-space limit (ulimit -v). -1 when
// neither can be read.
long long memoryBudgetBytes();

// True when `bytes` fit the budget; else `error` says what needs how much, and
// how much there is ("decoding 30000x30000 needs 2.5 GiB of memory, more than
// the 1.0 GiB available").
bool fitsInMemory(long long bytes, const std::string& what, std::string& error);

}  // namespace velmora_tools
