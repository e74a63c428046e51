#pragma once

#include <thread>

#include "common/velmora_export.h"

namespace velmora {

// One thread's EGL binding: display, context, draw and read surfaces (void*
// holding the EGL handles), saved so that the library can hand the thread back
// as it found it after making a context of its own current there.
class VELMORA_API EglContextBinding {
public:
    // Nothing bound, saved on the calling thread.
    EglContextBinding();

    // The calling thread's current binding.
    static EglContextBinding ofThisThread();

    // Makes the saved binding current again on the calling thread; a saved empty
    // binding releases whatever context is current. Nothing is done when the
    // thread's binding is the saved one already. On failure an error record is
    // written and false returned. Meant for the thread that saved the binding.
    bool restore() const;

    // True when the calling thread's binding is the saved one.
    bool isCurrent() const;
    bool savedOnThisThread() const { return thread == std::this_thread::get_id(); }
    bool hasContext() const;

    void* getDisplay() const { return display; }
    void* getContext() const { return context; }
    void* getDrawSurface() const { return drawSurface; }
    void* getReadSurface() const { return readSurface; }

private:
    void* display;
    void* context;
    void* drawSurface;
    void* readSurface;
    std::thread::id thread;
};

}  // namespace velmora
