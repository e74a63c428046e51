#pragma once

// Camera frames: the workload's input as a camera hands it over (NV21, the
// chroma of Android's YUV_420_888 interleaved with a pixel stride of 2), each
// through a session kept open across runs: as a YUV420 frame; the route a
// camera app takes today, libyuv's Android420ToABGR into RGBA rows and then an
// RGBA8 frame; and the RGBA8 frame of the same picture. All write RGBA8 rows.

#include <memory>

#include "bench/bench_peers.h"

namespace velmora_bench {

std::unique_ptr<Peer> makeYuvFramePeer(int frames);
std::unique_ptr<Peer> makeLibyuvRoutePeer(int frames);
std::unique_ptr<Peer> makeRgbaFramePeer(int frames);

}  // namespace velmora_bench
