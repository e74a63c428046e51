package velmora;

/**
 * A GPU context and its programs kept for a stream of frames; each frame gives the bytes of
 * {@link GuideFilter#upsample} with the same arguments (the per-channel model's default window to
 * within 1 step on at most 0.5 % of the values; up to 3 steps on at most 0.01 % where the guide
 * has nothing to do with a hard-edged input). Best used with try-with-resources.
 *
 * <p>A session belongs to the thread that made it, as in the C interface: a frame from another
 * thread fails with status -14 and the session stays usable. A session nobody closed is freed by a
 * {@code java.lang.ref.Cleaner} (or its equivalent on runtimes without one) after it became
 * unreachable: at once when its thread has ended, else by its own thread at that thread's next
 * call into the library or as it ends, so that no other thread binds its context. In a process
 * forked from the one that made it (not an Android app's usual case), every call fails with
 * status -15 and frees nothing.
 */
public final class GuideFilterSession implements AutoCloseable {
    /** The native session, shared with the cleaner's action; 0 once freed. Guarded by itself. */
    private static final class Handle implements Runnable {
        long session;

        Handle(long session) {
            this.session = session;
        }

        /** The cleaner's action, for a session nobody closed. */
        @Override
        public synchronized void run() {
            if (session == 0) return;
            Native.sessionAbandon(session);
            session = 0;
        }
    }

    private final Handle handle;
    private final Unreachable.Registration cleanable;

    /** Makes the context on the calling thread and builds the programs. */
    public GuideFilterSession() throws GuideFilterException {
        final long[] made = new long[1];
        GuideFilter.check(Native.sessionCreate(made));
        handle = new Handle(made[0]);
        cleanable = Unreachable.RUNTIME.register(this, handle);
    }

    /**
     * Filters one frame, as {@link GuideFilter#upsample}.
     *
     * @throws IllegalArgumentException for a null image or a read-only output
     * @throws IllegalStateException once the session is closed
     * @throws GuideFilterException when the library refuses the frame or fails, -14 off the
     *     session's thread
     */
    public void process(Image input, Image guide, Image output, Options options)
            throws GuideFilterException {
        GuideFilter.checkFrame(input, guide, output);
        run(session -> Native.sessionProcess(session, input, guide, output, GuideFilter.orDefaults(options)));
    }

    /** A native call on the session, given its handle, that returns a C status. */
    interface NativeCall {
        int on(long session);
    }

    /** Runs `call` on the open session and throws its failure. */
    void run(NativeCall call) throws GuideFilterException {
        // The session's own lock, not a global one: only a frame off its thread waits on it, to be
        // refused. Neither close() nor the cleaner's action (should this object become unreachable
        // during the call) can free the session under a frame.
        synchronized (handle) {
            if (handle.session == 0) throw new IllegalStateException("the session is closed");
            GuideFilter.check(call.on(handle.session));
        }
    }

    /**
     * Frees the context and every GPU object; nothing when already closed.
     *
     * @throws IllegalStateException off the session's thread while that thread runs (the session
     *     stays open; its cause is the library's -14)
     */
    @Override
    public void close() {
        synchronized (handle) {
            if (handle.session == 0) return;
            final int status = Native.sessionDestroy(handle.session);
            if (status != 0) {
                final String text = Native.lastError();
                throw new IllegalStateException(text, new GuideFilterException(status, text));
            }
            handle.session = 0;
        }
        cleanable.clean();  // nothing left for the cleaner
    }
}
