#include "common/gl_object_count.h"

#include <atomic>

#include "common/gl_object.h"

namespace velmora {
namespace {

// Relaxed: a figure to read, ordered with nothing else.
std::atomic<long> g_liveGlObjects{0};

}  // namespace

namespace gl_count {
void add(long delta) noexcept { g_liveGlObjects.fetch_add(delta, std::memory_order_relaxed); }
}  // namespace gl_count

long liveGlObjects() { return g_liveGlObjects.load(std::memory_order_relaxed); }

}  // namespace velmora
