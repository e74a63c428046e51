#pragma once

// The driver behaviours the library works around, each a field that the site
// deciding on it reads: found once per context (by a probe, or the GPU's
// vendor), written in one debug record when a session opens, and open to an
// override (overrideDriverQuirk) for a driver that behaves so unrecognised,
// or a test that turns one on where the driver does not. What every OpenGL ES
// 3.1 context may lack is no quirk: the capabilities record (and the comment
// at each deciding site) covers it.

#include "common/velmora_export.h"

namespace velmora {

// Turns the quirk `name` on (1) or off (0) for the contexts the library sets
// up from now on, or leaves it as found (-1). 0, or
// GUIDE_FILTER_GPU_INVALID_ARGUMENT for a name no quirk has. Process-wide.
VELMORA_API int overrideDriverQuirk(const char* name, int state);

namespace guide_pipeline {

struct DriverQuirks {
    // llvmpipe stores a fragment's floats in half-float colour buffers
    // rounded toward zero (GPUs round to nearest): a session rounds
    // coefficient a as its target will before it makes b from it (the kept
    // coefficient passes' texts; found by one texel drawn at open).
    bool halfFloatsTruncate = false;
    // Arm GPUs (GL_VENDOR "ARM") take the filter's historical eps, 30, where
    // the caller gives none (else 1): epsOf, a session's defaultEps.
    bool armEps = false;
};

// `found` with the overrides in force applied.
DriverQuirks withOverrides(DriverQuirks found);
// One debug record naming the active quirks of a context `where` (the
// session's open, or a call).
void writeQuirkRecord(const DriverQuirks& quirks, const char* where);

}  // namespace guide_pipeline
}  // namespace velmora
