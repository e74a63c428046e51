#include "algorithm/guide_filter/gpu_guide_filter_session.h"

#include <cstddef>
#include <cstdint>
#include <functional>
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
#include "algorithm/guide_filter/shaders/gpu_guide_filter_shaders.h"
#include "algorithm/velmora_status.h"
#include "common/gl_object.h"
#include "common/velmora_log_internal.h"
#include "runtime/opengles/context_binding.h"
#include "runtime/opengles/display_owner.h"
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
        std::function<void()> free;
        {
            std::lock_guard<std::mutex> lock(mutex);
            orphaned = true;
            // A context still current on a dead thread could never be bound elsewhere.
            if (context != EGL_NO_CONTEXT && eglGetCurrentContext() == context)
                eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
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
        entry.lastUse = useCount_;
        return entry.stage.get();
    }
    auto stage = std::make_unique<DownscaleStage>();
    if (planDownscale(g, workGroup, areaTablesOf(builders_), &stage->plan) != 0) return nullptr;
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
    std::shared_ptr<Ownership> ownership = std::make_shared<Ownership>();
    OpenGLESRuntimePtr runtime;
    EglContextBinding own;     // the session's context and surfaces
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

int filterFrame(State& s, const SGuideFilterInfo& info) {
    FilterPipeline* pipeline = pipelineFor(s, deriveGeometry(info));
    if (pipeline == nullptr) return kPipelineFailed;
    // Checked last: a display terminated during the frame leaves a blank result.
    const EGLDisplay display = s.own.getDisplay();
    return pipeline->run(info, [display] { return isDisplayInitialised(display); });
}

// Deletes the GL objects in the session's context, or, when that context is
// not reachable, forgets them: deleting them in another context would hit that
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

// 0 when the session's context is current on this thread.
int bindOwnContext(const State& s) {
    const EglContextBinding& own = s.own;
    if (!isDisplayInitialised(own.getDisplay())) {
        VELMORA_LOGE("guide filter session lost its EGL display (terminated by the host); "
                     "close it and open a new one");
        return kPipelineFailed;
    }
    if (own.isCurrent()) return 0;
    if (eglMakeCurrent(own.getDisplay(), own.getDrawSurface(), own.getReadSurface(),
                       own.getContext()) == EGL_TRUE)
        return 0;
    VELMORA_LOGE("guide filter session cannot make its context current, egl error: %d",
                 eglGetError());
    return kPipelineFailed;
}

// Gives the thread back the binding its caller had. When that fails (recorded
// by restore), the session's context is still released: it is never left
// current between calls.
void handBack(const State& s, const EglContextBinding& caller) {
    if (caller.restore()) return;
    if (s.own.hasContext() && eglGetCurrentContext() == s.own.getContext())
        eglMakeCurrent(s.own.getDisplay(), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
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

// Opens everything on the calling thread; false leaves what it made for freeSession.
bool openOnThisThread(State& s) {
    s.runtime.reset(new OpenGLESRuntime(nullptr, EGPU_PRECISION_HIGH, true, false));
    if (!s.runtime->isRuntimeAvaliable()) return false;
    s.own = EglContextBinding::ofThisThread();
    s.formats = chooseTargetFormats();
    s.programs = std::make_unique<KeptPrograms>(s.builders);
    if (!s.programs->buildQuadPrograms()) return false;
    {
        std::lock_guard<std::mutex> lock(s.ownership->mutex);
        s.ownership->owner = std::this_thread::get_id();
        s.ownership->display = s.own.getDisplay();
        s.ownership->context = s.own.getContext();
    }
    sessionsOfThisThread().add(s.ownership);
    return true;
}

}  // namespace

CGuideFilterSession::CGuideFilterSession() = default;

CGuideFilterSession::~CGuideFilterSession() {
    if (state == nullptr) return;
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

int CGuideFilterSession::open() {
    if (state != nullptr) {
        VELMORA_LOGE("guide filter session is already open");
        return kPipelineFailed;
    }
    const EglContextBinding caller = EglContextBinding::ofThisThread();
    try {
        state.reset(new State);
        if (openOnThisThread(*state)) {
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

int CGuideFilterSession::process(const SGuideFilterInfo& info) {
    if (state == nullptr) {
        VELMORA_LOGE("guide filter session is not open");
        return kPipelineFailed;
    }
    if (!state->ownership->usableHere()) {
        VELMORA_LOGE("guide filter session used off the thread that opened it");
        return GUIDE_FILTER_GPU_SESSION_WRONG_THREAD;
    }
    const EglContextBinding caller = EglContextBinding::ofThisThread();
    int status = bindOwnContext(*state);
    // The request is checked against the limits of the session's context.
    if (status == 0 && validateRequest(info) != 0) status = kPipelineFailed;
    if (status == 0) {
        try {
            status = filterFrame(*state, info) == 0 ? 0 : kPipelineFailed;
        } catch (...) {
            status = kPipelineFailed;  // weight tables or the read-back buffer
        }
    }
    handBack(*state, caller);
    return status;
}

float CGuideFilterSession::defaultEps() const {
    const bool armGpu =
        state != nullptr && state->runtime != nullptr && state->runtime->isArmPlatform();
    return epsFor(armGpu);
}

int CGuideFilterSession::close() {
    if (state == nullptr) return 0;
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
