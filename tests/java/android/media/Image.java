package android.media;

import java.nio.ByteBuffer;

/**
 * A test-only stand-in of the Android SDK's camera frame, with the public methods velmora's
 * AndroidFrames reads; its planes come from the test. Hidden subclasses, as on a device.
 */
public abstract class Image {
    public abstract static class Plane {
        public abstract int getRowStride();

        public abstract int getPixelStride();

        public abstract ByteBuffer getBuffer();
    }

    public abstract int getFormat();

    public abstract int getWidth();

    public abstract int getHeight();

    public abstract Plane[] getPlanes();
}
