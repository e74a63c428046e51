package velmora;

/**
 * Android only: frames an app holds as {@code android.graphics.Bitmap} or
 * {@code android.hardware.HardwareBuffer}, filtered where they are. The parameters are typed
 * {@code Object} so that the jar builds without the Android SDK; elsewhere every call throws
 * {@link UnsupportedOperationException}.
 */
public final class AndroidFrames {
    private static final boolean ON_ANDROID = "Dalvik".equals(System.getProperty("java.vm.name"));

    static {
        Native.load();
    }

    private AndroidFrames() {}

    /**
     * Filters ARGB_8888 bitmaps (RGBA8 in memory, rows at the bitmap's stride) through {@code
     * session}, or in a context of its own when it is null. The output must be mutable and of the
     * input's size; it gets the input's alpha. Bitmaps are premultiplied by default: the filter
     * reads the stored colour values as they are.
     *
     * @throws IllegalArgumentException for a null or non-bitmap argument, another format, an
     *     immutable output
     * @throws GuideFilterException when the library refuses the frame or fails
     */
    public static void upsampleBitmaps(GuideFilterSession session, Object input, Object guide,
            Object output, Options options) throws GuideFilterException {
        checkAndroid();
        final Options given = GuideFilter.orDefaults(options);
        if (session == null) GuideFilter.check(nativeBitmaps(0, input, guide, output, given));
        else session.run(handle -> nativeBitmaps(handle, input, guide, output, given));
    }

    /**
     * Filters hardware buffers on the GPU through the session's texture frames, without a copy
     * through memory: input and guide R8G8B8A8, R8G8B8X8 or R8G8B8 with GPU_SAMPLED_IMAGE usage,
     * output R8G8B8A8 with GPU_COLOR_OUTPUT (drawn whole, alpha 255). Each buffer is wrapped in an
     * EGL image for this frame only.
     *
     * @throws IllegalArgumentException for a null session or a null or non-buffer argument
     * @throws GuideFilterException when the library refuses the frame or fails
     */
    public static void upsampleHardwareBuffers(GuideFilterSession session, Object input,
            Object guide, Object output, Options options) throws GuideFilterException {
        checkAndroid();
        if (session == null) throw new IllegalArgumentException("session is null");
        final Options given = GuideFilter.orDefaults(options);
        session.run(handle -> nativeHardwareBuffers(handle, input, guide, output, given));
    }

    private static void checkAndroid() {
        if (!ON_ANDROID)
            throw new UnsupportedOperationException("Bitmap and HardwareBuffer frames need Android");
    }

    // Throw their refusals themselves (the library's text is gone once the EGL images of a
    // frame are released) and return 0, or return the C status.
    private static native int nativeBitmaps(
            long session, Object input, Object guide, Object output, Options options);

    private static native int nativeHardwareBuffers(
            long session, Object input, Object guide, Object output, Options options);
}
