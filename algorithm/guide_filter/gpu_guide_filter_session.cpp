#include "algorithm/guide_filter/gpu_guide_filter_session.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <EGL/egl.h>
#include <GLES3/gl31.h>

#include "algorithm/guide_filter/gpu_guide_filter.h"
#include "algorithm/guide_filter/pipeline/filter_pipeline.h"
#include "algorithm/guide_filter/pipeline/image_request.h"
#include "algorithm/guide_filter/shaders/gpu_guide_filter_shaders.h"
#include "algorithm/velmora_status.h"
#include "common/gl_object.h"
#include "common/last_error.h"
#include "common/velmora_log_internal.h"
#include "runtime/opengles/opengles_runtime.h"

namespace velmora {
namespace {

using namespace guide_pipeline;

// Size pairs whose downscale program and tables stay built; a stream rarely
// alternates between more.
constexpr size_t kDownscaleCacheSize = 4;

struct SizePair {
    int srcWidth = 0;
    int srcHeight = 0;
    int smallWidth = 0;
    int smallHeight = 0;
};

bool operator==(const SizePair& a, const SizePair& b) {
    return a.srcWidth == b.srcWidth && a.srcHeight == b.srcHeight &&
           a.smallWidth == b.smallWidth && a.smallHeight == b.smallHeight;
}

SizePair sizesOf(const FilterGeometry& g) {
    return {g.srcWidth, g.srcHeight, g.smallWidth, g.smallHeight};
}

// What the runtime made current, so that it can be bound again when something
// else has taken the thread in between.
struct ContextBinding {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    EGLSurface draw = EGL_NO_SURFACE;
    EGLSurface read = EGL_NO_SURFACE;
};

// guideFilterGpu, or a second runtime, terminates the process's display when it
// ends; the session's context then goes with it (llvmpipe renders nothing in a
// context that outlived its display, and reports no error).
bool displayInitialised(EGLDisplay display) {
    return eglQueryString(display, EGL_VENDOR) != nullptr;
}

// Open sessions of the process: every runtime terminates the one default display
// when it is released, which would take a second session's context along.
std::mutex g_openSessionMutex;
bool g_sessionOpen = false;

bool claimProcessSession() {
    std::lock_guard<std::mutex> lock(g_openSessionMutex);
    if (g_sessionOpen) return false;
    g_sessionOpen = true;
    return true;
}

void releaseProcessSession() {
    std::lock_guard<std::mutex> lock(g_openSessionMutex);
    g_sessionOpen = false;
}

// The session's programs: one per distinct quad text, built at open, and the
// compute downscale of the last few size pairs.
class KeptPrograms final : public ProgramSource {
public:
    explicit KeptPrograms(CGpuGuideFilter& builders) : builders_(builders) {}

    // Builds the program of every distinct fragment text of the copy and quad passes.
    bool buildQuadPrograms();
    GLuint quadProgram(const QuadPass& pass) override;
    void doneWithQuadProgram(GLuint) override {}
    DownscaleStage* downscaleStage(const FilterGeometry& geometry,
                                   DownscaleWorkGroup workGroup) override;
    void doneWithDownscale(DownscaleStage&) override {}
    // Forgets every name without deleting it (its context is gone).
    void abandon();

private:
    struct QuadProgram {
        const char* fragmentShader = nullptr;
        GlProgram program;
    };
    struct CachedDownscale {
        SizePair sizes;
        uint64_t lastUse = 0;
        std::unique_ptr<DownscaleStage> stage;  // stays where it is while cached
    };
    void evictOldestDownscale();

    CGpuGuideFilter& builders_;
    std::vector<QuadProgram> quadPrograms_;
    std::vector<CachedDownscale> downscales_;
    uint64_t useCount_ = 0;
};

bool KeptPrograms::buildQuadPrograms() {
    std::vector<const QuadPass*> passes = {&kCopyPass};
    for (const QuadPass& pass : kQuadPasses) passes.push_back(&pass);
    for (const QuadPass* pass : passes) {
        if (quadProgram(*pass) != 0) continue;
        GlProgram program(builders_.creatProgram(QUAD_VERTEX_SHADER, pass->fragmentShader));
        if (!program) {
            VELMORA_LOGE("guide filter session program of the %s pass fail", pass->name);
            return false;
        }
        quadPrograms_.push_back({pass->fragmentShader, std::move(program)});
    }
    return true;
}

GLuint KeptPrograms::quadProgram(const QuadPass& pass) {
    for (const QuadProgram& quad : quadPrograms_)
        if (quad.fragmentShader == pass.fragmentShader) return quad.program.get();
    return 0;
}

void KeptPrograms::evictOldestDownscale() {
    size_t oldest = 0;
    for (size_t i = 1; i < downscales_.size(); ++i)
        if (downscales_[i].lastUse < downscales_[oldest].lastUse) oldest = i;
    downscales_.erase(downscales_.begin() + static_cast<std::ptrdiff_t>(oldest));
}

// The cached downscale of the size pair, built on first use; null on failure.
DownscaleStage* KeptPrograms::downscaleStage(const FilterGeometry& g,
                                             DownscaleWorkGroup workGroup) {
    const SizePair sizes = sizesOf(g);
    ++useCount_;
    for (CachedDownscale& entry : downscales_) {
        if (!(entry.sizes == sizes)) continue;
        // A size pair has one entry: the table body, or the exact one where
        // the tables do not close, which only the extended calls accept.
        if (entry.stage->plan.body == DownscaleBody::kExactArea && !g.exactAreaFallback) break;
        entry.lastUse = useCount_;
        return entry.stage.get();
    }
    auto stage = std::make_unique<DownscaleStage>();
    if (planRequestDownscale(g, workGroup, areaTablesOf(builders_), &stage->plan) != 0)
        return nullptr;
    stage->program.reset(builders_.createComputeProgram(stage->plan.source.c_str()));
    if (!stage->program) {
        VELMORA_LOGE("guide filter session downscale program of %dx%d -> %dx%d fail", g.srcWidth,
                     g.srcHeight, g.smallWidth, g.smallHeight);
        return nullptr;
    }
    stage->plan.source = std::string();  // built; only the tables are needed again
    if (downscales_.size() >= kDownscaleCacheSize) evictOldestDownscale();
    downscales_.push_back({sizes, useCount_, std::move(stage)});
    return downscales_.back().stage.get();
}

void KeptPrograms::abandon() {
    for (QuadProgram& quad : quadPrograms_) quad.program.release();
    for (CachedDownscale& entry : downscales_) {
        entry.stage->program.release();
        entry.stage->paramsBuffer.release();
    }
}

}  // namespace

struct CGuideFilterSession::State {
    std::thread::id owner;
    OpenGLESRuntimePtr runtime;
    ContextBinding binding;
    CGpuGuideFilter builders;  // the filter's program and target builders
    TargetFormats formats{};
    // GL objects, deleted before the runtime: the programs outlive the pipeline.
    std::unique_ptr<KeptPrograms> programs;
    std::unique_ptr<FilterPipeline> pipeline;  // of the last size pair
};

namespace {

using State = CGuideFilterSession::State;

// The pipeline of the request's size pair, made (and the previous one
// dropped) when the sizes changed; null when its targets are incomplete.
FilterPipeline* pipelineFor(State& s, const FilterGeometry& g) {
    if (s.pipeline != nullptr && sizesOf(s.pipeline->geometry()) == sizesOf(g))
        return s.pipeline.get();
    s.pipeline.reset();
    auto pipeline =
        std::make_unique<FilterPipeline>(keptPolicy(), g, s.formats, s.builders, *s.programs);
    if (pipeline->prepare() != 0) return nullptr;
    s.pipeline = std::move(pipeline);
    return s.pipeline.get();
}

int filterFrame(State& s, const FilterGeometry& geometry, const FilterImages& images, float eps) {
    FilterPipeline* pipeline = pipelineFor(s, geometry);
    if (pipeline == nullptr) return kPipelineFailed;
    // Checked last: a display terminated during the frame leaves a blank result.
    const EGLDisplay display = s.binding.display;
    return pipeline->run(images, eps, [display] { return displayInitialised(display); });
}

// Deletes the GL objects in the session's context, or, when that context is
// gone, forgets them: deleting them in another context would hit that
// context's objects.
void dropGlObjects(State& s, bool contextUsable) {
    if (!contextUsable) {
        if (s.pipeline != nullptr) s.pipeline->abandon();
        if (s.programs != nullptr) s.programs->abandon();
    }
    s.pipeline.reset();
    s.programs.reset();
    if (contextUsable) {
        glUseProgram(0);
        glBindVertexArray(0);
    }
}

ContextBinding currentBinding() {
    return {eglGetCurrentDisplay(), eglGetCurrentContext(), eglGetCurrentSurface(EGL_DRAW),
            eglGetCurrentSurface(EGL_READ)};
}

// 0 when the session's context is current on this thread (made so again when
// the host has bound another context in between).
int bindContext(const State& s) {
    const ContextBinding& b = s.binding;
    if (!displayInitialised(b.display)) {
        VELMORA_FAIL("guide filter session lost its EGL display (terminated by another "
                     "runtime or guideFilterGpu); close it and open a new one");
        return kPipelineFailed;
    }
    if (eglGetCurrentContext() == b.context) return 0;
    if (eglMakeCurrent(b.display, b.draw, b.read, b.context) == EGL_TRUE) return 0;
    VELMORA_FAIL("guide filter session cannot make its context current, egl error: %d",
                 eglGetError());
    return kPipelineFailed;
}

void closeOnThisThread(State& s) {
    const bool usable = s.runtime != nullptr && s.runtime->isRuntimeAvaliable();
    const bool reachable = usable && displayInitialised(s.binding.display) && bindContext(s) == 0;
    dropGlObjects(s, reachable);
    if (usable && !reachable && eglGetCurrentContext() == s.binding.context)
        eglReleaseThread();  // the display is gone: unbind what is left of the context
    s.runtime.reset();
}

// Opens everything on the calling thread; false leaves what it made for close.
bool openOnThisThread(State& s) {
    s.owner = std::this_thread::get_id();
    s.runtime.reset(new OpenGLESRuntime(nullptr, EGPU_PRECISION_HIGH, true, false));
    if (!s.runtime->isRuntimeAvaliable()) return false;
    s.binding = currentBinding();
    s.formats = chooseTargetFormats();
    s.programs = std::make_unique<KeptPrograms>(s.builders);
    return s.programs->buildQuadPrograms();
}

}  // namespace

CGuideFilterSession::CGuideFilterSession() = default;

CGuideFilterSession::~CGuideFilterSession() {
    if (state == nullptr) return;
    if (state->owner != std::this_thread::get_id()) {
        // Its context is current on the owner's thread; nothing can be freed from here.
        VELMORA_LOGE("guide filter session destroyed off its thread, its context is left");
        // Deleting GL names here would hit this thread's context: forget them.
        dropGlObjects(*state, false);
        (void)state->runtime.release();
        return;
    }
    close();
}

int CGuideFilterSession::open() {
    if (state != nullptr) {
        VELMORA_LOGE("guide filter session is already open");
        return kPipelineFailed;
    }
    if (!claimProcessSession()) {
        VELMORA_LOGE("guide filter session refused: another session is open in this process");
        return kPipelineFailed;
    }
    try {
        state.reset(new State);
        if (openOnThisThread(*state)) return 0;
    } catch (...) {
        // Allocation failure: nothing leaves the library.
    }
    VELMORA_LOGE("guide filter session open fail");
    if (state != nullptr) close();
    else releaseProcessSession();
    return kPipelineFailed;
}

int CGuideFilterSession::checkFrameCall() const {
    if (state == nullptr) {
        VELMORA_FAIL("guide filter session is not open");
        return kPipelineFailed;
    }
    if (state->owner != std::this_thread::get_id()) {
        VELMORA_FAIL("guide filter session used off the thread that opened it");
        return GUIDE_FILTER_GPU_SESSION_WRONG_THREAD;
    }
    return 0;
}

int CGuideFilterSession::process(const SGuideFilterInfo& info) {
    const int check = checkFrameCall();
    if (check != 0) return check;
    if (bindContext(*state) != 0) return kPipelineFailed;
    if (validateRequest(info) != 0) return kPipelineFailed;
    try {
        const FilterGeometry geometry = deriveGeometry(info);
        const int status = filterFrame(*state, geometry, ruleImages(info, geometry), info.eps);
        return status == 0 ? 0 : kPipelineFailed;
    } catch (...) {
        return kPipelineFailed;  // weight tables or the read-back buffer
    }
}

int CGuideFilterSession::processEx(const GuideFilterGpuImage* input,
                                   const GuideFilterGpuImage* guide,
                                   const GuideFilterGpuImage* output,
                                   const GuideFilterGpuOptions* options) {
    static const char* const kEntry = "guideFilterGpuSessionProcessEx";
    const int check = checkFrameCall();
    if (check != 0) return check;
    try {
        ImageRequest request;
        int status = makeImageRequest(kEntry, input, guide, output, options, &request);
        if (status != 0) return status;
        if (bindContext(*state) != 0) return kPipelineFailed;
        status = checkTextureLimit(kEntry, request);
        if (status != 0) return status;
        const float eps = epsOf(request, state->runtime->isArmPlatform());
        status = filterFrame(*state, request.geometry, request.images, eps);
        return status == 0 ? 0 : kPipelineFailed;
    } catch (...) {
        return kPipelineFailed;  // weight tables or the read-back buffer
    }
}

float CGuideFilterSession::defaultEps() const {
    const bool armGpu =
        state != nullptr && state->runtime != nullptr && state->runtime->isArmPlatform();
    return epsFor(armGpu);
}

int CGuideFilterSession::close() {
    if (state == nullptr) return 0;
    if (state->owner != std::this_thread::get_id()) {
        VELMORA_LOGE("guide filter session closed off the thread that opened it");
        return GUIDE_FILTER_GPU_SESSION_WRONG_THREAD;
    }
    closeOnThisThread(*state);
    state.reset();
    releaseProcessSession();
    return 0;
}

bool CGuideFilterSession::isOpen() const { return state != nullptr; }

bool CGuideFilterSession::isOwnerThread() const {
    return state != nullptr && state->owner == std::this_thread::get_id();
}

}  // namespace velmora
