#pragma once

// Everything an open session holds: its thread rule, its context, what that
// context offers, its programs, pipelines and the host's images bound in it.
// Internal to the library.

#include <memory>

#include "algorithm/guide_filter/capabilities/context_capabilities.h"
#include "algorithm/guide_filter/builders/filter_builders.h"
#include "algorithm/guide_filter/pipeline/program_sources.h"
#include "algorithm/guide_filter/pipeline/resource_policy.h"
#include "algorithm/guide_filter/session/kept_pipelines.h"
#include "algorithm/guide_filter/session/thread_ownership.h"
#include "algorithm/guide_filter/targets/targets.h"
#include "algorithm/guide_filter/transfer/egl_image_textures.h"
#include "algorithm/guide_filter/transfer/external_frame.h"
#include "common/gl_object.h"
#include "runtime/opengles/context_binding.h"
#include "runtime/opengles/opengles_runtime.h"

namespace velmora {
namespace session {

struct SessionState {
    // `builders`: the filter's program and target builders (the class's members).
    explicit SessionState(guide_pipeline::FilterBuilders& filterBuilders)
        : builders(filterBuilders) {}

    std::shared_ptr<Ownership> ownership = std::make_shared<Ownership>();
    OpenGLESRuntimePtr runtime;
    EglContextBinding own;  // the session's context and surfaces
    guide_pipeline::FilterBuilders& builders;
    guide_pipeline::ContextCapabilities capabilities;  // of the session's context, read at open
    guide_pipeline::TargetFormats formats{};
    // GL objects, deleted before the runtime: the programs outlive the pipelines.
    std::unique_ptr<guide_pipeline::KeptPrograms> programs;
    // Of the last size pair of frames from memory, and of texture frames.
    KeptPipelines pipelines{guide_pipeline::ResourcePolicy::kKept};
    KeptPipelines texturePipelines{guide_pipeline::ResourcePolicy::kHostTextures};
    GlSampler hostSampler;  // how the host's textures are read, made by the first texture frame
    guide_pipeline::EglImageTextures images;  // the host's EGL images bound in this context
    guide_pipeline::ExternalFrameCopy externalCopy;  // camera frames that the passes cannot sample
    bool sharesHostObjects = false;  // made by openShared: host texture names mean something
};

}  // namespace session
}  // namespace velmora
