#pragma once

// Peers of the filter models: session frames through the extended call with
// a model and radius chosen, for the ratios of the colour model against the
// per-channel one and of a large window against the default one.

#include <memory>
#include <string>

#include "bench_peers.h"

namespace velmora_bench {

// `frames` extended frames a run on one session kept open across runs (its
// open and close are not measured), with `model` and `radius`, into the
// workload's output; the per-channel model's must be guideFilterGpu's bytes.
std::unique_ptr<Peer> makeModelSessionPeer(const std::string& name, int model, int radius, int frames);

}  // namespace velmora_bench
