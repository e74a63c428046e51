#pragma once

// Process figures that a leak would move: resident memory, the heap in use,
// open file descriptors, and the GL objects alive as the fault layer's
// wrappers count them and as the library counts them itself.

#include <dirent.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>

#include "common/gl_object_count.h"
#include "gl_fault.h"

namespace velmora_soak {

struct ProcessSample {
    long residentKiB = 0;
    long heapBytes = 0;
    int openFds = 0;
    int liveGlObjects = 0;
    long libraryGlObjects = 0;  // velmora::liveGlObjects()
};

inline long residentKiB() {
    long pages = 0, resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Entries of /proc/self/fd, less the one the listing itself holds open.
inline int openFds() {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    int count = 0;
    while (const dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.') ++count;
    closedir(dir);
    return count - 1;
}

// Bytes allocated from malloc's main arena and its mmapped chunks: where every
// allocation of the calling thread, and so of the library, comes from. The
// driver's worker threads allocate from arenas of their own.
inline long heapBytes() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<long>(info.uordblks + info.hblkhd);
}

inline ProcessSample sampleProcess() {
    return {residentKiB(), heapBytes(), openFds(), velmora_test::fault::liveGlObjects().total(),
            velmora::liveGlObjects()};
}

}  // namespace velmora_soak
