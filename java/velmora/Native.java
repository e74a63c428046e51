package velmora;

/**
 * The JNI library's entry points. Images and options are read by the native side as they are
 * (options may be null), each image checked again against its buffer's capacity (and an output
 * for a read-only buffer), so that an image changed since it was made throws
 * IllegalArgumentException instead of reaching memory outside its buffer; a failed call's text is
 * read by {@link #lastError} right after it, on the same thread, where the C interface keeps it.
 */
final class Native {
    static {
        System.loadLibrary("velmora_jni");
    }

    private Native() {}

    /** Loads the JNI library, for classes whose native methods live there too. */
    static void load() {}

    static native String version();

    /** guideFilterGpuLastError(): the calling thread's text of its last failure. */
    static native String lastError();

    static native int upsample(Image input, Image guide, Image output, Options options);

    /** Writes the session to session[0] on success (0). */
    static native int sessionCreate(long[] session);

    static native int sessionProcess(
            long session, Image input, Image guide, Image output, Options options);

    /** 0 when freed; -14 off the session's thread while that thread runs (nothing freed). */
    static native int sessionDestroy(long session);

    /** A session nobody closed: freed here when its thread has ended, else by that thread at its
     * next call into this library or as it ends. */
    static native void sessionAbandon(long session);

    /** Sessions made here and not yet freed, and how many of them wait for their thread. */
    static native int openSessions();

    static native int sessionsLeftToOwners();
}
