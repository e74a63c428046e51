// velmora-baseline-server LIBRARY SHM_FD KIND MODEL RADIUS
// Serves session frames of another build of the library (LIBRARY, loaded with
// dlopen) to velmora-bench, in a process of its own: Mesa does not count
// eglInitialize / eglTerminate, so two builds in one process would share and
// tear down each other's display. The images are in the memfd SHM_FD
// (SharedImages); KIND is 0 for RGB8 frames from memory, 1 for the host's
// textures. Requests on stdin, one a line, answers on stdout:
//   prepare W H SMALL_W SMALL_H PITCH GUIDE_PITCH   ->  ok | error TEXT
//   run FRAMES   ->  ok WALL_MS CPU_MS | error TEXT (the last frame's RGB in the output)
// The images are copied into this process's own memory before the frames, as
// the bench's side holds them.

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

#include "bench/session_frames.h"
#include "bench/shared_images.h"

namespace {

using velmora_bench::FrameKind;
using velmora_bench::FrameStream;
using velmora_bench::LibraryApi;
using velmora_bench::SessionFrames;
using velmora_bench::SharedImages;
using velmora_bench::Workload;

template <class Fn>
bool resolve(void* library, const char* name, Fn& fn) {
    fn = reinterpret_cast<Fn>(dlsym(library, name));
    return fn != nullptr;
}

bool loadLibrary(const char* path, LibraryApi& api, std::string& error) {
    // Local: the other build's symbols never stand in for anything else here.
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        error = dlerror();
        return false;
    }
    const bool all = resolve(library, "guideFilterGpuSessionCreate", api.create) &&
                     resolve(library, "guideFilterGpuSessionCreateShared", api.createShared) &&
                     resolve(library, "guideFilterGpuSessionProcessEx", api.processEx) &&
                     resolve(library, "guideFilterGpuSessionProcessTextures", api.processTextures) &&
                     resolve(library, "guideFilterGpuSessionDestroy", api.destroy) &&
                     resolve(library, "guideFilterGpuLastError", api.lastError);
    if (!all) error = std::string("missing entry point: ") + dlerror();
    return all;
}

void answer(const std::string& text) {
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

class Server {
public:
    Server(const LibraryApi& api, const FrameStream& stream, int fd) : frames_(api, stream), images_(fd) {}

    std::string prepare(std::istringstream& request) {
        request >> w_.srcWidth >> w_.srcHeight >> w_.smallWidth >> w_.smallHeight >> w_.rowPitch >> w_.guidePitch;
        if (!request || !images_.map(w_, false)) return "error bad prepare request or shared memory";
        w_.input.assign(images_.input(), images_.input() + images_.inputBytes());
        w_.guide.assign(images_.guide(), images_.guide() + images_.guideBytes());
        w_.output.assign(w_.input.size(), 0);
        std::string error;
        return frames_.prepare(w_, error) ? "ok" : "error " + error;
    }

    std::string run(std::istringstream& request) {
        int count = 0;
        request >> count;
        velmora_bench::FrameTimes times;
        std::string error;
        if (count < 1 || !frames_.run(w_, count, times, error)) return "error " + error;
        std::vector<unsigned char> rgb;
        frames_.outputRgb(w_, rgb);
        std::memcpy(images_.output(), rgb.data(), rgb.size());
        char line[100];
        std::snprintf(line, sizeof line, "ok %.4f %.4f", times.wallMs, times.cpuMs);
        return line;
    }

private:
    SessionFrames frames_;
    SharedImages images_;
    Workload w_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: velmora-baseline-server LIBRARY SHM_FD KIND MODEL RADIUS\n");
        return 2;
    }
    LibraryApi api;
    std::string error;
    if (!loadLibrary(argv[1], api, error)) {
        std::fprintf(stderr, "velmora-baseline-server: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    const FrameStream stream{std::atoi(argv[3]) == 1 ? FrameKind::kTextures : FrameKind::kMemory, std::atoi(argv[4]),
                         std::atoi(argv[5])};
    Server server(api, stream, std::atoi(argv[2]));
    for (std::string line; std::getline(std::cin, line);) {
        std::istringstream request(line);
        std::string verb;
        request >> verb;
        answer(verb == "prepare" ? server.prepare(request) : verb == "run" ? server.run(request) : "error " + line);
    }
    return 0;
}
