#pragma once

// Symbols of the public interface; everything else in the library is hidden
// (the library is built with -fvisibility=hidden).
#if defined(VELMORA_BUILDING_LIBRARY)
#define VELMORA_API __attribute__((visibility("default")))
#else
#define VELMORA_API
#endif
