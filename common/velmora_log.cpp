#include "common/velmora_log.h"
#include "algorithm/velmora_gpu_log.h"

#include "common/velmora_log_internal.h"

namespace velmora {

// Static data: the level is 1 from the moment the library is loaded.
EVELMORA_LOG_LEVEL g_logLevel = LOG_LEVEL_DEBUG;

namespace {

// Atomic, as every read of the records is (see loadLogLevel).
void storeLogLevel(EVELMORA_LOG_LEVEL level) {
    __atomic_store_n(&g_logLevel, level, __ATOMIC_RELAXED);
}

}  // namespace

void setLogLevelInternal(EVELMORA_LOG_LEVEL level) { storeLogLevel(level); }

void setLogLevel(int level) { storeLogLevel(static_cast<EVELMORA_LOG_LEVEL>(level)); }

EVELMORA_LOG_LEVEL& getLogLevel() { return g_logLevel; }

}  // namespace velmora

extern "C" void guideFilterGpuSetLogLevel(int level) { velmora::setLogLevel(level); }

extern "C" int guideFilterGpuGetLogLevel(void) {
    return velmora::loadLogLevel(velmora::g_logLevel);
}
