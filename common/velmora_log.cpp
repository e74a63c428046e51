#include "common/velmora_log.h"

#include "common/velmora_log_internal.h"

namespace velmora {

// Static data: the level is 1 from the moment the library is loaded.
EVELMORA_LOG_LEVEL g_logLevel = LOG_LEVEL_DEBUG;

void setLogLevelInternal(EVELMORA_LOG_LEVEL level) { g_logLevel = level; }

void setLogLevel(int level) { g_logLevel = static_cast<EVELMORA_LOG_LEVEL>(level); }

EVELMORA_LOG_LEVEL& getLogLevel() { return g_logLevel; }

}  // namespace velmora
