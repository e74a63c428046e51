package velmora;

import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.nio.ByteBuffer;

/**
 * Android only: frames an app holds as {@code android.graphics.Bitmap}, {@code
 * android.hardware.HardwareBuffer} or {@code android.media.Image}, filtered where they are. The
 * parameters are typed {@code Object} so that the jar builds without the Android SDK; elsewhere
 * every call throws {@link UnsupportedOperationException}.
 */
public final class AndroidFrames {
    private static final boolean ON_ANDROID = "Dalvik".equals(System.getProperty("java.vm.name"));

    static {
        Native.load();
    }

    /** android.graphics.ImageFormat.YUV_420_888. */
    private static final int YUV_420_888 = 0x23;

    private AndroidFrames() {}

    /**
     * A camera frame, an {@code android.media.Image} of {@code ImageFormat.YUV_420_888} (camera2's
     * {@code ImageReader}, CameraX's {@code ImageProxy.getImage()}), as the {@link
     * GuideFilter#YUV420} image over its three planes' buffers, row strides and pixel strides,
     * where they are: valid until the Image is closed. Taken as input, guide or output.
     * {@code colorSpace} and {@code range} say how its codes map to RGB (a camera's JPEG-ready
     * frames are usually BT.601 full range).
     *
     * @throws IllegalArgumentException for a null argument, one that is no android.media.Image,
     *     another format, or planes that {@link Image#yuv420} refuses (U and V strides that differ)
     * @throws UnsupportedOperationException where android.media.Image does not exist
     */
    public static Image yuv420(Object image, int colorSpace, int range) {
        final Class<?> type = mediaClass("android.media.Image");
        if (image == null) throw new IllegalArgumentException("image is null");
        if (!type.isInstance(image))
            throw new IllegalArgumentException("image is a " + image.getClass().getName()
                    + ", not an android.media.Image");
        final Class<?> planeType = mediaClass("android.media.Image$Plane");
        final int format = (Integer) call(type, "getFormat", image);
        if (format != YUV_420_888)
            throw new IllegalArgumentException("image has format 0x" + Integer.toHexString(format)
                    + ", not ImageFormat.YUV_420_888 (0x23)");
        final Object[] planes = (Object[]) call(type, "getPlanes", image);
        if (planes == null || planes.length != 3)
            throw new IllegalArgumentException("a YUV_420_888 image has 3 planes, not "
                    + (planes == null ? "none" : planes.length));
        final ByteBuffer[] buffers = new ByteBuffer[3];
        final int[] rowStrides = new int[3], pixelStrides = new int[3];
        for (int p = 0; p < 3; ++p) {
            buffers[p] = (ByteBuffer) call(planeType, "getBuffer", planes[p]);
            rowStrides[p] = (Integer) call(planeType, "getRowStride", planes[p]);
            pixelStrides[p] = (Integer) call(planeType, "getPixelStride", planes[p]);
        }
        if (pixelStrides[0] != 1)
            throw new IllegalArgumentException("the Y plane's pixel stride is " + pixelStrides[0] + ", not 1");
        if (rowStrides[1] != rowStrides[2] || pixelStrides[1] != pixelStrides[2])
            throw new IllegalArgumentException("the U and V planes' strides differ: " + rowStrides[1]
                    + ", " + pixelStrides[1] + " and " + rowStrides[2] + ", " + pixelStrides[2]);
        return Image.yuv420(buffers[0], rowStrides[0], buffers[1], buffers[2], rowStrides[1],
                pixelStrides[1], (Integer) call(type, "getWidth", image),
                (Integer) call(type, "getHeight", image), colorSpace, range);
    }

    private static Class<?> mediaClass(String name) {
        try {
            return Class.forName(name);
        } catch (ClassNotFoundException e) {
            throw new UnsupportedOperationException("android.media.Image frames need Android", e);
        }
    }

    /** `object`'s public no-argument method `name`, as `type` (a public SDK class) declares it:
     * the object's own class may be a hidden one whose methods reflection cannot call. */
    private static Object call(Class<?> type, String name, Object object) {
        try {
            final Method method = type.getMethod(name);
            return method.invoke(object);
        } catch (InvocationTargetException e) {
            final Throwable cause = e.getCause();
            if (cause instanceof RuntimeException) throw (RuntimeException) cause;  // closed: IllegalStateException
            throw new IllegalStateException(type.getName() + "." + name + " failed", cause);
        } catch (ReflectiveOperationException e) {
            throw new UnsupportedOperationException(type.getName() + " has no public " + name + "()", e);
        }
    }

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
        runBuffers(session, options, (handle, given) -> nativeHardwareBuffers(handle, input, guide, output, given));
    }

    /**
     * Filters a camera's YUV hardware buffer ({@code AHARDWAREBUFFER_FORMAT_Y8Cb8Cr8_420} or the
     * camera's own YUV format, with GPU_SAMPLED_IMAGE usage, e.g. an {@code ImageReader}'s image
     * with {@code USAGE_GPU_SAMPLED_IMAGE}) on the GPU without a copy through memory: it is
     * sampled as an external texture, and the driver converts its YUV with the colour space the
     * buffer carries. Guide and output as in {@link #upsampleHardwareBuffers}.
     *
     * @throws IllegalArgumentException for a null session or a null or non-buffer argument
     * @throws GuideFilterException when the library refuses the frame or fails (-16 also where
     *     the GPU has no external textures)
     */
    public static void upsampleYuvHardwareBuffer(GuideFilterSession session, Object input,
            Object guide, Object output, Options options) throws GuideFilterException {
        runBuffers(session, options, (handle, given) -> nativeYuvHardwareBuffer(handle, input, guide, output, given));
    }

    /** A hardware-buffer frame's native call, given the session's handle and the options. */
    private interface BufferCall {
        int on(long session, Options options);
    }

    private static void runBuffers(GuideFilterSession session, Options options, BufferCall call)
            throws GuideFilterException {
        checkAndroid();
        if (session == null) throw new IllegalArgumentException("session is null");
        final Options given = GuideFilter.orDefaults(options);
        session.run(handle -> call.on(handle, given));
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

    private static native int nativeYuvHardwareBuffer(
            long session, Object input, Object guide, Object output, Options options);
}
