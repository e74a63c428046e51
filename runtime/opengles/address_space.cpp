#include "runtime/opengles/address_space.h"

#include <sys/resource.h>
#include <unistd.h>

#include "algorithm/velmora_status.h"
#include "common/last_error.h"

namespace velmora {
namespace {

// Measured on llvmpipe as the smallest `ulimit -v` under which a 1920x1080
// one-shot call and a session's per-channel and colour frames of that size
// all succeed: 527 MiB with the driver's threads limited to 1, 957 with 4,
// 2490 with its default of one a CPU (15): a fixed part (the driver, LLVM,
// the programs, the frames) and about 140 MiB a thread (glibc reserves 128
// MiB of address space for each thread's malloc arena, and its stack). Some
// room on top of both. Larger frames need more (a 12 MP frame of each model
// after them: 2850 MiB).
constexpr long kFixedMiB = 416;
constexpr long kPerCpuMiB = 144;

}  // namespace

long contextAddressSpaceMiB() {
    const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    return kFixedMiB + kPerCpuMiB * (cpus > 0 ? cpus : 1);
}

int checkAddressSpaceFor(const char* entry) {
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
    const long limitMiB = static_cast<long>(limit.rlim_cur / (1024 * 1024));
    const long neededMiB = contextAddressSpaceMiB();
    if (limitMiB >= neededMiB) return 0;
    VELMORA_FAIL("%s: the process's address-space limit (RLIMIT_AS, ulimit -v) is %ld MiB, and "
                 "the GPU driver's context and shader compiles need about %ld MiB of address "
                 "space on this machine (the driver crashes the process when it runs out); "
                 "raise the limit to at least %ld MiB (ulimit -v %ld) or lift it",
                 entry, limitMiB, neededMiB, neededMiB, neededMiB * 1024);
    return GUIDE_FILTER_GPU_EGL_CONTEXT;
}

}  // namespace velmora
