#include "runtime/opengles/fork_check.h"

#include <unistd.h>

#include <atomic>

#include "common/last_error.h"

namespace velmora {
namespace {

// Atomics, no lock: a child reads them whatever the parent's threads held.
std::atomic<long> g_heldDisplays{0};
std::atomic<pid_t> g_holder{0};  // the process that held them

}  // namespace

// The holder first: a thread that sees a display held sees its process too.
void noteDisplayHeld() {
    g_holder.store(getpid());
    g_heldDisplays.fetch_add(1);
}

void noteDisplayLetGo() { g_heldDisplays.fetch_sub(1); }

bool isForkOfGpuState() {
    return g_heldDisplays.load() > 0 && g_holder.load() != getpid();
}

void reportForkOfGpuState(const char* entry) {
    VELMORA_FAIL("%s: this process is a child forked from process %d while that process had "
                 "the library's GPU context set up; the GPU driver's threads do not survive a "
                 "fork, so neither that context nor a new one can be used here. Start the "
                 "worker with spawn (Python multiprocessing's \"spawn\" or \"forkserver\"), or "
                 "create the session after the fork, in the child",
                 entry, static_cast<int>(g_holder.load()));
}

}  // namespace velmora
