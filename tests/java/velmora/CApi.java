package velmora;

import java.nio.ByteBuffer;

/**
 * The C interface called as it is, on tightly packed images: the reference bytes of the binding's
 * tests and the peer of its bench. Frames are timed inside the native call.
 */
final class CApi {
    static {
        System.loadLibrary("velmora_c_api");
    }

    private CApi() {}

    /** guideFilterGpuEx; options null when eps is NaN. */
    static native int upsample(
            ByteBuffer input, int width, int height, int inputFormat,
            ByteBuffer guide, int guideWidth, int guideHeight, int guideFormat,
            ByteBuffer output, int outputFormat, float eps, int model, int radius);

    /** guideFilterGpuSessionCreate: the session, or 0. */
    static native long sessionCreate();

    /** guideFilterGpuSessionProcessEx as upsample: nanoseconds of the call, or its negative status. */
    static native long sessionProcessNanos(
            long session,
            ByteBuffer input, int width, int height, int inputFormat,
            ByteBuffer guide, int guideWidth, int guideHeight, int guideFormat,
            ByteBuffer output, int outputFormat, float eps, int model, int radius);

    static native int sessionDestroy(long session);
}
