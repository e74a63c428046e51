#pragma once

// Sessions of the Java binding and the threads that own them. A session nobody
// closed reaches the binding on the cleaner's thread, where the C interface
// refuses to free it while its own thread runs (that thread may bind the
// context at any time). It is then left to its thread, which frees it at its
// next call into the binding or as it ends; once that thread has ended, the
// session is an orphan that any thread frees.

#include "algorithm/velmora_gpu_session.h"

namespace velmora_jni {

struct JniSession;

// A new session owned by the calling thread: 0 and *made, or the C status.
int createSession(JniSession** made);

GuideFilterGpuSession* handleOf(const JniSession* session);

// guideFilterGpuSessionDestroy; `session` is gone when it returns 0.
int destroySession(JniSession* session);

// A session nobody closed, from any thread: freed here when its thread has
// ended, else left to that thread. `session` is gone for the caller.
void abandonSession(JniSession* session);

// Frees the sessions left to the calling thread; every entry point that works
// on the GPU calls it first.
void freeSessionsLeftHere();

// Sessions not yet freed, and those among them that wait for their thread.
int openSessions();
int sessionsLeftToOwners();

}  // namespace velmora_jni
