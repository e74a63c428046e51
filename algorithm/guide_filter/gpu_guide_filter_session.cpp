#include "algorithm/guide_filter/gpu_guide_filter_session.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <EGL/egl.h>
#include <GLES3/gl31.h>

#include "algorithm/guide_filter/capabilities/context_capabilities.h"
#include "algorithm/guide_filter/gpu_guide_filter_builders.h"
#include "algorithm/guide_filter/pipeline/filter_pipeline.h"
#include "algorithm/guide_filter/pipeline/image_request.h"
#include "algorithm/guide_filter/pipeline/texture_request.h"
#include "algorithm/guide_filter/shaders/gpu_guide_filter_shaders.h"
#include "algorithm/guide_filter/transfer/egl_image_textures.h"
#include "algorithm/velmora_status.h"
#include "common/gl_object.h"
#include "common/last_error.h"
#include "common/velmora_log_internal.h"
#include "runtime/opengles/context_binding.h"
#include "runtime/opengles/context_calls.h"
#include "runtime/opengles/display_owner.h"
#include "runtime/opengles/fork_check.h"
#include "runtime/opengles/opengles_runtime.h"

namespace velmora {
namespace {

using namespace guide_pipeline;

// The window kinds a session keeps a pipeline of: the nine-tap cross, a box.
constexpr int kWindowKinds = 2;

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

// Who may use a session, shared between the session and its owner thread's
// exit hook: once that thread has ended the session is an orphan, which any
// thread may close (and none may use).
class Ownership {
public:
    std::mutex mutex;
    std::thread::id owner;
    bool orphaned = false;
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;

    bool usableHere() {
        std::lock_guard<std::mutex> lock(mutex);
        return !orphaned && owner == std::this_thread::get_id();
    }
    bool closableHere() {
        std::lock_guard<std::mutex> lock(mutex);
        return orphaned || owner == std::this_thread::get_id();
    }
    // Leaves the session to be freed by `free` on the owner thread when it ends;
    // false when it has ended already (an orphan, closable anywhere).
    bool leaveToOwner(std::function<void()> free) {
        std::lock_guard<std::mutex> lock(mutex);
        if (orphaned) return false;
        freeAtExit = std::move(free);
        return true;
    }
    // Runs on the owner thread as it exits.
    void orphan() {
        if (isForkOfGpuState()) return;  // a forked child's copy: nothing of it is usable
        std::function<void()> free;
        {
            std::lock_guard<std::mutex> lock(mutex);
            orphaned = true;
            // A context still current on a dead thread could never be bound elsewhere.
            releaseIfCurrent(display, context);
            free = std::move(freeAtExit);
        }
        if (free) free();
    }

private:
    std::function<void()> freeAtExit;  // set when the session was destroyed off this thread
};

// The sessions a thread opened and has not closed; its destructor is the
// thread-exit hook that orphans them.
class ThreadSessions {
public:
    ThreadSessions() = default;
    ThreadSessions(const ThreadSessions&) = delete;
    ThreadSessions& operator=(const ThreadSessions&) = delete;
    ~ThreadSessions() {
        for (const std::shared_ptr<Ownership>& session : owned_) session->orphan();
    }
    void add(std::shared_ptr<Ownership> session) { owned_.push_back(std::move(session)); }
    void remove(const Ownership* session) {
        for (size_t i = 0; i < owned_.size(); ++i) {
            if (owned_[i].get() != session) continue;
            owned_.erase(owned_.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    }

private:
    std::vector<std::shared_ptr<Ownership>> owned_;
};

ThreadSessions& sessionsOfThisThread() {
    thread_local ThreadSessions sessions;
    return sessions;
}

// The session's programs: one per distinct quad or compute text, built at
// open (the copy pass and the open's table) or at first use (the box window's)
// and found by the name of the pass, and the compute downscale of the last few
// size pairs.
class KeptPrograms final : public ProgramSource {
public:
    // `maxUniformBlockSize`: of the session's capabilities.
    KeptPrograms(FilterBuilders& builders, GLint64 maxUniformBlockSize)
        : builders_(builders), maxUniformBlockSize_(maxUniformBlockSize) {}

    // Builds the program of every distinct fragment text of the copy pass and `table`.
    bool buildQuadPrograms(const PassTable& table);
    GLuint quadProgram(const QuadPass& pass) override;
    void doneWithQuadProgram(GLuint) override {}
    GLuint computeProgram(const char* source) override;
    void doneWithComputeProgram(GLuint) override {}
    DownscaleStage* downscaleStage(const FilterGeometry& geometry,
                                   DownscaleWorkGroup workGroup) override;
    void doneWithDownscale(DownscaleStage&) override {}
    // Forgets every name without deleting it (its context is gone).
    void abandon();

private:
    // A quad program by its fragment text, a compute program by its text.
    struct KeptProgram {
        const char* source = nullptr;
        GlProgram program;
    };
    struct PassProgram {
        const char* pass;  // QuadPass::name, unique in the copy and one table
        GLuint program;    // one of programs_
    };
    GLuint programOfText(const char* source) const;
    GLuint programOfPass(const QuadPass& pass) const;
    // The program of `source` (a fragment text, or a compute text when
    // `compute`), built when none is kept yet; 0 when it does not build.
    GLuint keptProgramOf(const char* source, bool compute);
    struct CachedDownscale {
        SizePair sizes;
        uint64_t lastUse = 0;
        std::unique_ptr<DownscaleStage> stage;  // stays where it is while cached
    };
    void evictOldestDownscale();

    FilterBuilders& builders_;
    GLint64 maxUniformBlockSize_;
    std::vector<KeptProgram> programs_;
    std::vector<PassProgram> passPrograms_;
    std::vector<CachedDownscale> downscales_;
    uint64_t useCount_ = 0;
};

bool KeptPrograms::buildQuadPrograms(const PassTable& table) {
    std::vector<const QuadPass*> passes = {&kCopyPass};
    for (int i = 0; i < table.count; ++i) passes.push_back(&table.passes[i]);
    for (const QuadPass* pass : passes) {
        if (programOfPass(*pass) != 0) {  // found by name: a second pass of it would draw wrong
            VELMORA_LOGE("guide filter session pass name %s is not unique", pass->name);
            return false;
        }
        if (quadProgram(*pass) == 0) return false;
    }
    return true;
}

GLuint KeptPrograms::programOfText(const char* source) const {
    for (const KeptProgram& kept : programs_)
        if (std::strcmp(kept.source, source) == 0) return kept.program.get();
    return 0;
}

GLuint KeptPrograms::programOfPass(const QuadPass& pass) const {
    for (const PassProgram& entry : passPrograms_)
        if (std::strcmp(entry.pass, pass.name) == 0) return entry.program;
    return 0;
}

GLuint KeptPrograms::keptProgramOf(const char* source, bool compute) {
    const GLuint kept = programOfText(source);
    if (kept != 0) return kept;
    GlProgram program(compute ? builders_.computeProgram(source)
                              : builders_.quadProgram(QUAD_VERTEX_SHADER, source));
    if (!program) return 0;
    programs_.push_back({source, std::move(program)});
    return programs_.back().program.get();
}

GLuint KeptPrograms::quadProgram(const QuadPass& pass) {
    const GLuint found = programOfPass(pass);
    if (found != 0) return found;
    const GLuint built = keptProgramOf(pass.fragmentShader, false);
    if (built == 0) {
        VELMORA_LOGE("guide filter session program of the %s pass fail", pass.name);
        return 0;
    }
    passPrograms_.push_back({pass.name, built});
    return built;
}

GLuint KeptPrograms::computeProgram(const char* source) { return keptProgramOf(source, true); }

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
        // The box window's downscale stores floats, the cross's 8 bits.
        if ((entry.stage->plan.outputFormat == GL_RGBA32F) != g.floatShrunkInput) continue;
        // RGB8 frames read the input as packed rows, the others one texel a pixel.
        if (entry.stage->plan.packedRgbInput != g.packedRgbInput) continue;
        entry.lastUse = useCount_;
        return entry.stage.get();
    }
    auto stage = std::make_unique<DownscaleStage>();
    if (planRequestDownscale(g, workGroup, areaTablesOf(builders_), maxUniformBlockSize_,
                             &stage->plan) != 0)
        return nullptr;
    stage->program.reset(builders_.computeProgram(stage->plan.source.c_str()));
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
    for (KeptProgram& kept : programs_) kept.program.release();
    for (CachedDownscale& entry : downscales_) {
        entry.stage->program.release();
        entry.stage->paramsBuffer.release();
    }
}

}  // namespace

struct CGuideFilterSession::State {
    std::shared_ptr<Ownership> ownership = std::make_shared<Ownership>();
    OpenGLESRuntimePtr runtime;
    EglContextBinding own;     // the session's context and surfaces
    GpuGuideFilterBuilders builders;  // the filter's program and target builders
    ContextCapabilities capabilities;  // of the session's context, read at open
    TargetFormats formats{};
    // GL objects, deleted before the runtime: the programs outlive the pipeline.
    std::unique_ptr<KeptPrograms> programs;
    // Of the last size pair, and of the last texture frames' size pair, for
    // each window kind (the nine-tap cross, a box), so that a stream that
    // changes models keeps both.
    std::unique_ptr<FilterPipeline> pipelines[kWindowKinds];
    std::unique_ptr<FilterPipeline> texturePipelines[kWindowKinds];
    GlSampler hostSampler;     // how the host's textures are read, made by the first texture frame
    EglImageTextures images;   // the host's EGL images bound in this context
    bool sharesHostObjects = false;  // made by openShared: host texture names mean something
};

namespace {

using State = CGuideFilterSession::State;

// The pipeline of the request's size pair and window kind, the one of `kept`
// (by kind) or made, the previous one of that kind dropped, when the sizes
// changed; null when its targets are incomplete. A pipeline serves every eps,
// model and radius of its window kind: they are uniforms of its passes.
FilterPipeline* pipelineFor(State& s, std::unique_ptr<FilterPipeline> (&pipelines)[kWindowKinds],
                            ResourcePolicy policy, const FilterGeometry& g,
                            const FilterRun& run) {
    const bool boxWindow = run.boxRadius > 0;
    std::unique_ptr<FilterPipeline>& kept = pipelines[boxWindow ? 1 : 0];
    // Its downscale is planned from its own geometry: whether the exact area
    // downscale may take over, and the layouts of the input and the result, must
    // match the request's too.
    if (kept != nullptr && sizesOf(kept->geometry()) == sizesOf(g) &&
        kept->geometry().exactAreaFallback == g.exactAreaFallback &&
        kept->geometry().packedRgbInput == g.packedRgbInput &&
        kept->geometry().packedRgbResult == g.packedRgbResult)
        return kept.get();
    kept.reset();
    auto pipeline =
        std::make_unique<FilterPipeline>(policy, g, s.formats, s.builders, *s.programs, boxWindow);
    if (pipeline->prepare() != 0) return nullptr;
    kept = std::move(pipeline);
    return kept.get();
}

// RGB8 rows go up as their bytes, with no widening on the CPU, where the
// compute downscale reads them (the copy pass samples the input filtered);
// RGB8 results are held as their bytes, a quarter less than a texel a pixel.
int filterFrame(State& s, FilterGeometry geometry, const FilterImages& images,
                const FilterRun& run) {
    geometry.packedRgbInput =
        images.input.layout == PixelLayout::kRgb8 && geometry.computeDownscale;
    geometry.packedRgbResult = images.output.layout == PixelLayout::kRgb8;
    FilterPipeline* pipeline = pipelineFor(s, s.pipelines, ResourcePolicy::kKept, geometry, run);
    if (pipeline == nullptr) return kPipelineFailed;
    // Checked last: a display terminated during the frame leaves a blank result.
    const EGLDisplay display = s.own.getDisplay();
    return pipeline->run(images, run, [display] { return isDisplayInitialised(display); });
}

// Deletes the GL objects in the session's context, or, when that context is
// not reachable, forgets them: deleting them in another context would hit that
// context's objects.
void dropGlObjects(State& s, bool contextUsable) {
    if (!contextUsable) {
        for (std::unique_ptr<FilterPipeline>& pipeline : s.pipelines)
            if (pipeline != nullptr) pipeline->abandon();
        for (std::unique_ptr<FilterPipeline>& pipeline : s.texturePipelines)
            if (pipeline != nullptr) pipeline->abandon();
        if (s.programs != nullptr) s.programs->abandon();
        s.hostSampler.release();
        s.images.abandon();
    }
    s.images = EglImageTextures();
    s.hostSampler.reset();
    for (std::unique_ptr<FilterPipeline>& pipeline : s.texturePipelines) pipeline.reset();
    for (std::unique_ptr<FilterPipeline>& pipeline : s.pipelines) pipeline.reset();
    s.programs.reset();
    if (contextUsable) {
        glUseProgram(0);
        glBindVertexArray(0);
    }
}

// 0 when the session's context is current on this thread.
int bindOwnContext(const State& s) {
    const EglContextBinding& own = s.own;
    if (!isDisplayInitialised(own.getDisplay())) {
        VELMORA_FAIL("guide filter session lost its EGL display (terminated by the host); "
                     "close it and open a new one");
        return kPipelineFailed;
    }
    const int error = makeBindingCurrent(own);
    if (error == 0) return 0;
    VELMORA_FAIL("guide filter session cannot make its context current, egl error: %d", error);
    return kPipelineFailed;
}

// Gives the thread back the binding its caller had. When that fails (recorded
// by restore), the session's context is still released: it is never left
// current between calls.
void handBack(const State& s, const EglContextBinding& caller) {
    if (caller.restore()) return;
    releaseIfCurrent(s.own.getDisplay(), s.own.getContext());
}

// Deletes the GL objects (in the session's context, bound on this thread),
// then the context, and leaves `caller` current again.
void freeSession(State& s, const EglContextBinding& caller) {
    const bool reachable =
        s.runtime != nullptr && s.runtime->isRuntimeAvaliable() && bindOwnContext(s) == 0;
    dropGlObjects(s, reachable);
    handBack(s, caller);
    if (s.runtime == nullptr) return;
    // What release() gives back is this thread's binding as it is now.
    s.runtime->saveCallerBinding();
    s.runtime.reset();
}

// The session's name of one texture of a texture frame (the host's own name,
// or the binding of its EGL image), checked for its role: 0 or kInvalidArgument.
int nameOf(State& s, const char* entry, const char* what, TextureRole role,
           const GuideFilterGpuTexture& texture, GLuint* name) {
    // In a context of its own a host's name would be one of the session's textures.
    if (texture.texture != 0 && !s.sharesHostObjects) {
        VELMORA_FAIL("%s: %s is texture name %u, but this session shares no objects with the host "
                     "(made by guideFilterGpuSessionCreate: pass an EGL image, or create the "
                     "session with guideFilterGpuSessionCreateShared)",
                     entry, what, texture.texture);
        return kInvalidArgument;
    }
    *name = texture.texture != 0 ? texture.texture
                                 : s.images.textureOf(entry, what, texture.eglImage);
    if (*name == 0) return kInvalidArgument;
    return checkTexture(entry, what, role, *name, texture.width, texture.height);
}

// A texture frame in the session's context: every texture checked before
// anything is drawn, then the host-texture pipeline of the size pair.
int filterTextures(State& s, const char* entry, const GuideFilterGpuTexture& input,
                   const GuideFilterGpuTexture& guide, const GuideFilterGpuTexture& output,
                   const FilterOptions& options) {
    HostTextures host;
    int status = nameOf(s, entry, "input", TextureRole::kSampled, input, &host.input);
    if (status == 0) status = nameOf(s, entry, "guide", TextureRole::kSampled, guide, &host.guide);
    if (status == 0) status = nameOf(s, entry, "output", TextureRole::kDrawn, output, &host.output);
    if (status != 0) return status;
    if (!s.hostSampler) s.hostSampler = makeTargetSampler();
    host.sampler = s.hostSampler.get();
    const FilterRun run = runOf(options, s.runtime->isArmPlatform());
    FilterPipeline* pipeline = pipelineFor(s, s.texturePipelines, ResourcePolicy::kHostTextures,
                                           textureGeometry(input, guide), run);
    if (pipeline == nullptr) return kPipelineFailed;
    return pipeline->runOnTextures(host, run);
}

// Opens everything on the calling thread, on the default display or, given
// one, on the host's display sharing with `shareContext`; false leaves what
// it made for freeSession.
bool openOnThisThread(State& s, void* hostDisplay, void* shareContext) {
    s.sharesHostObjects = hostDisplay != nullptr;
    s.runtime.reset(hostDisplay != nullptr
                        ? new OpenGLESRuntime(hostDisplay, shareContext)
                        : new OpenGLESRuntime(nullptr, EGPU_PRECISION_HIGH, true, false));
    if (!s.runtime->isRuntimeAvaliable()) return false;
    s.own = EglContextBinding::ofThisThread();
    s.capabilities = readContextCapabilities();
    probeRenderTargets(&s.capabilities);
    if (!probeHalfFloatRounding(&s.capabilities)) return false;
    s.formats = keptTargetFormatsOf(s.capabilities);
    s.images = EglImageTextures(s.capabilities.eglImage);
    if (!canFilterOn(s.formats, "guide filter session open")) return false;
    s.programs = std::make_unique<KeptPrograms>(s.builders, s.capabilities.maxUniformBlockSize);
    if (!s.programs->buildQuadPrograms(passTableFor(ResourcePolicy::kKept, s.formats)))
        return false;
    {
        std::lock_guard<std::mutex> lock(s.ownership->mutex);
        s.ownership->owner = std::this_thread::get_id();
        s.ownership->display = s.own.getDisplay();
        s.ownership->context = s.own.getContext();
    }
    sessionsOfThisThread().add(s.ownership);
    return true;
}

// The host's display and context of a shared session: both given, the display
// initialised (the library never initialises the host's display), the context
// one of its OpenGL ES contexts. 0 or kInvalidArgument (recorded).
int checkShareContext(void* display, void* context) {
    static const char* const kEntry = "guideFilterGpuSessionCreateShared";
    if (display == EGL_NO_DISPLAY || context == EGL_NO_CONTEXT) {
        VELMORA_FAIL("%s: %s is null", kEntry,
                     display == EGL_NO_DISPLAY ? "eglDisplay" : "eglShareContext");
        return kInvalidArgument;
    }
    if (!isDisplayInitialised(display)) {
        VELMORA_FAIL("%s: eglDisplay %p is not an initialised EGL display", kEntry, display);
        return kInvalidArgument;
    }
    int api = 0;
    const int error = queryClientApi(display, context, &api);
    if (error != 0) {
        VELMORA_FAIL("%s: eglShareContext %p is not a context of eglDisplay (EGL error 0x%x)",
                     kEntry, context, error);
        return kInvalidArgument;
    }
    if (!isOpenGlEsApi(api)) {
        VELMORA_FAIL("%s: eglShareContext %p is not an OpenGL ES context", kEntry, context);
        return kInvalidArgument;
    }
    return 0;
}

}  // namespace

CGuideFilterSession::CGuideFilterSession() = default;

CGuideFilterSession::~CGuideFilterSession() {
    if (state == nullptr) return;
    if (isForkOfGpuState()) {
        // The parent's session, copied by a fork: freeing it would call the
        // driver, whose threads stayed in the parent. Its memory is left.
        static_cast<void>(state.release());
        return;
    }
    if (state->ownership->closableHere()) {
        close();
        return;
    }
    // The owner thread is alive and may bind the context at any time, so nothing
    // is freed from here: the owner thread frees the session as it ends.
    const std::shared_ptr<State> left(state.release());
    const auto freeOnItsThread = [left] {
        const EglContextBinding caller = EglContextBinding::ofThisThread();
        freeSession(*left, caller);
    };
    if (left->ownership->leaveToOwner(freeOnItsThread)) {
        VELMORA_LOGE("guide filter session destroyed off its thread; its context is freed "
                     "when that thread ends");
        return;
    }
    freeOnItsThread();  // the owner ended meanwhile: an orphan, freed here
}

int CGuideFilterSession::open() { return openOn(nullptr, nullptr); }

int CGuideFilterSession::openShared(void* eglDisplay, void* eglShareContext) {
    if (state != nullptr) return openOn(nullptr, nullptr);  // refused as already open
    const int status = checkShareContext(eglDisplay, eglShareContext);
    return status != 0 ? status : openOn(eglDisplay, eglShareContext);
}

int CGuideFilterSession::openOn(void* hostDisplay, void* shareContext) {
    if (state != nullptr) {
        VELMORA_FAIL("guide filter session is already open");
        return kPipelineFailed;
    }
    const EglContextBinding caller = EglContextBinding::ofThisThread();
    try {
        state.reset(new State);
        if (openOnThisThread(*state, hostDisplay, shareContext)) {
            handBack(*state, caller);
            return 0;
        }
    } catch (...) {
        // Allocation failure: nothing leaves the library.
    }
    VELMORA_LOGE("guide filter session open fail");
    if (state != nullptr) {
        freeSession(*state, caller);
        state.reset();
    }
    return kPipelineFailed;
}

int CGuideFilterSession::checkFrameCall() const {
    if (isForkOfGpuState()) {
        reportForkOfGpuState("guide filter session");
        return GUIDE_FILTER_GPU_SESSION_BAD_HANDLE;
    }
    if (state == nullptr) {
        VELMORA_FAIL("guide filter session is not open");
        return kPipelineFailed;
    }
    if (!state->ownership->usableHere()) {
        VELMORA_FAIL("guide filter session used off the thread that opened it");
        return GUIDE_FILTER_GPU_SESSION_WRONG_THREAD;
    }
    return 0;
}

// Runs `frame` with the session's context bound, then gives the caller its
// binding back, on success and on failure.
int CGuideFilterSession::inOwnContext(const std::function<int()>& frame) {
    const EglContextBinding caller = EglContextBinding::ofThisThread();
    int status = bindOwnContext(*state);
    if (status == 0) {
        try {
            status = frame();
        } catch (...) {
            status = kPipelineFailed;  // weight tables or the read-back buffer
        }
    }
    handBack(*state, caller);
    return status;
}

int CGuideFilterSession::process(const SGuideFilterInfo& info) {
    const int check = checkFrameCall();
    if (check != 0) return check;
    return inOwnContext([&] {
        // The request is checked against the limits of the session's context.
        if (validateRequest(info, state->capabilities.maxTextureSize) != 0) return kPipelineFailed;
        const FilterGeometry geometry = deriveGeometry(info);
        const int status =
            filterFrame(*state, geometry, ruleImages(info, geometry), FilterRun{info.eps});
        return status == 0 ? 0 : kPipelineFailed;
    });
}

int CGuideFilterSession::processEx(const GuideFilterGpuImage* input,
                                   const GuideFilterGpuImage* guide,
                                   const GuideFilterGpuImage* output,
                                   const GuideFilterGpuOptions* options) {
    static const char* const kEntry = "guideFilterGpuSessionProcessEx";
    const int check = checkFrameCall();
    if (check != 0) return check;
    ImageRequest request;
    try {
        const int status = makeImageRequest(kEntry, input, guide, output, options, &request);
        if (status != 0) return status;
    } catch (...) {
        return kPipelineFailed;
    }
    return inOwnContext([&] {
        int status = checkTextureLimit(kEntry, request, state->capabilities.maxTextureSize);
        if (status != 0) return status;
        const FilterRun run = runOf(request.options, state->runtime->isArmPlatform());
        status = filterFrame(*state, request.geometry, request.images, run);
        return status == 0 ? 0 : kPipelineFailed;
    });
}

int CGuideFilterSession::processTextures(const GuideFilterGpuTexture* input,
                                         const GuideFilterGpuTexture* guide,
                                         const GuideFilterGpuTexture* output,
                                         const GuideFilterGpuOptions* options) {
    static const char* const kEntry = "guideFilterGpuSessionProcessTextures";
    const int check = checkFrameCall();
    if (check != 0) return check;
    FilterOptions chosen;
    const int status = checkTextureArguments(kEntry, input, guide, output, options, &chosen);
    if (status != 0) return status;
    return inOwnContext(
        [&] { return filterTextures(*state, kEntry, *input, *guide, *output, chosen); });
}

int CGuideFilterSession::forgetImage(void* eglImage) {
    const int check = checkFrameCall();
    if (check != 0) return check;
    return inOwnContext([&] {
        state->images.forget(eglImage);
        return 0;
    });
}

float CGuideFilterSession::defaultEps() const {
    const bool armGpu =
        state != nullptr && state->runtime != nullptr && state->runtime->isArmPlatform();
    return epsFor(armGpu);
}

int CGuideFilterSession::close() {
    if (state == nullptr) return 0;
    if (isForkOfGpuState()) {  // the parent's session: nothing is freed here
        reportForkOfGpuState("guide filter session close");
        return GUIDE_FILTER_GPU_SESSION_BAD_HANDLE;
    }
    if (!state->ownership->closableHere()) {
        VELMORA_LOGE("guide filter session closed off the thread that opened it");
        return GUIDE_FILTER_GPU_SESSION_WRONG_THREAD;
    }
    const EglContextBinding caller = EglContextBinding::ofThisThread();
    freeSession(*state, caller);
    // An orphan's owner thread, and its list of sessions, are gone.
    if (state->ownership->usableHere()) sessionsOfThisThread().remove(state->ownership.get());
    state.reset();
    return 0;
}

bool CGuideFilterSession::isOpen() const { return state != nullptr; }

bool CGuideFilterSession::isOwnerThread() const {
    return state != nullptr && state->ownership->usableHere();
}

bool CGuideFilterSession::isClosableHere() const {
    return state == nullptr || state->ownership->closableHere();
}

}  // namespace velmora
