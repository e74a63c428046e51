#pragma once

// What makes two runs share a kept pipeline, and, less the result, a kept
// downscale: the one key both of a session's caches compare. Internal to the
// library.

#include "algorithm/guide_filter/formats/pixel_format.h"
#include "algorithm/guide_filter/geometry/filter_geometry.h"

namespace velmora {
namespace guide_pipeline {

struct PipelineKey {
    int srcWidth = 0;
    int srcHeight = 0;
    int smallWidth = 0;
    int smallHeight = 0;
    bool floatInputScale = false;   // the box windows' downscale stores floats
    bool exactAreaFallback = false;  // the extended calls' downscale may be the exact one
    const InputForm* inputForm = nullptr;
    const ResultForm* resultForm = nullptr;
    const InputForm* guideForm = nullptr;  // a map guide's own, or texels a pixel
    int outputChannels = 3;                // a map's box window fits one
    int inputChannels = 3;                 // from one input channel or three
    int inputColorSpace = 0;               // of the luma a map's per-channel fit reads
};

inline bool operator==(const PipelineKey& a, const PipelineKey& b) {
    return a.srcWidth == b.srcWidth && a.srcHeight == b.srcHeight &&
           a.smallWidth == b.smallWidth && a.smallHeight == b.smallHeight &&
           a.floatInputScale == b.floatInputScale &&
           a.exactAreaFallback == b.exactAreaFallback && a.inputForm == b.inputForm &&
           a.resultForm == b.resultForm && a.guideForm == b.guideForm &&
           a.outputChannels == b.outputChannels && a.inputChannels == b.inputChannels &&
           a.inputColorSpace == b.inputColorSpace;
}

// The key of a pipeline of `geometry`.
inline PipelineKey pipelineKeyOf(const FilterGeometry& g) {
    return {g.srcWidth,          g.srcHeight,          g.smallWidth,  g.smallHeight,
            g.floatInputScale,  g.exactAreaFallback,  g.inputForm,   g.resultForm,
            g.guideForm,        g.outputChannels,     g.inputChannels, g.inputColorSpace};
}

// The part a downscale depends on: the result is not its business, and one
// built with the exact-area fallback allowed serves a request without it
// where its body is a table one (KeptPrograms::downscaleStage).
inline PipelineKey downscaleKeyOf(const FilterGeometry& g) {
    PipelineKey key = pipelineKeyOf(g);
    key.exactAreaFallback = false;
    key.resultForm = nullptr;
    return key;
}

}  // namespace guide_pipeline
}  // namespace velmora
