/*
 * Keeps a process-wide forced state for each driver quirk and lays it over what was found for a
 * context. overrideDriverQuirk stores a state by name, withOverrides applies the stored states to
 * the record it is given, and writeQuirkRecord logs the quirks that are on. An override therefore
 * reaches a record only when withOverrides runs after it.
 */
#include "algorithm/guide_filter/capabilities/driver_quirks.h"

#include <atomic>
#include <cstring>
#include <iterator>
#include <string>

#include "algorithm/velmora_status.h"
#include "common/last_error.h"
#include "common/velmora_log_internal.h"

namespace velmora {
namespace guide_pipeline {
namespace {

// Each quirk by the name the record and the overrides use.
struct QuirkRow {
    const char* name;
    bool DriverQuirks::*field;
};
// Row i pairs with g_overrides[i], so a new row needs its own {-1} there: an atomic without one
// starts at 0, which reads as forced off.
const QuirkRow kQuirks[] = {
    {"halfFloatsTruncate", &DriverQuirks::halfFloatsTruncate},
    {"armEps", &DriverQuirks::armEps},
};
constexpr int kQuirkCount = static_cast<int>(std::size(kQuirks));

// -1: as found; 0 or 1: forced. Read by every context set-up, on any thread.
std::atomic<int> g_overrides[kQuirkCount] = {{-1}, {-1}};

}  // namespace

DriverQuirks withOverrides(DriverQuirks found) {
    for (int i = 0; i < kQuirkCount; ++i) {
        const int state = g_overrides[i].load(std::memory_order_relaxed);
        if (state >= 0) found.*kQuirks[i].field = state == 1;
    }
    return found;
}

void writeQuirkRecord(const DriverQuirks& quirks, const char* where) {
    std::string active;
    for (const QuirkRow& row : kQuirks) {
        if (!(quirks.*row.field)) continue;
        if (!active.empty()) active += ", ";
        active += row.name;
    }
    VELMORA_LOGD("%s driver quirks: %s", where, active.empty() ? "none" : active.c_str());
}

}  // namespace guide_pipeline

int overrideDriverQuirk(const char* name, int state) {
    using guide_pipeline::kQuirks;
    for (int i = 0; name != nullptr && i < guide_pipeline::kQuirkCount; ++i) {
        if (std::strcmp(kQuirks[i].name, name) != 0) continue;
        // Folds the state to the three values withOverrides tells apart: -7 becomes -1, 5 becomes
        // 1.
        guide_pipeline::g_overrides[i].store(state < 0 ? -1 : (state != 0 ? 1 : 0),
                                             std::memory_order_relaxed);
        return 0;
    }
    VELMORA_FAIL("overrideDriverQuirk: %s is no driver quirk (halfFloatsTruncate, armEps)",
                 name != nullptr ? name : "null");
    return GUIDE_FILTER_GPU_INVALID_ARGUMENT;
}

}  // namespace velmora
