#pragma once

// The library as it was at an earlier revision, as a peer measured in the
// same run as today's: session frames of each kind and model, today's in
// this process, the baseline's in a velmora-baseline-server process of its
// own (each with a display of its own) fed the same images through shared
// memory. Each side times its own frames, wall and process CPU time.

#include <memory>
#include <string>
#include <vector>

#include "bench/bench_peers.h"

namespace velmora_bench {

// Pairs of peers, today's frames then the baseline's ("today RGB8 per-channel",
// "baseline RGB8 per-channel", ...), `frames` frames a run on sessions kept
// open across runs; the baseline compares its last frame with today's. With
// no library path, today's frames alone (to profile each kind of frame).
std::vector<std::unique_ptr<Peer>> makeBaselinePeers(const std::string& libraryPath, int frames);

// The prefixes of the two sides' peer names.
constexpr const char* kTodaySide = "today ";
constexpr const char* kBaselineSide = "baseline ";

}  // namespace velmora_bench
