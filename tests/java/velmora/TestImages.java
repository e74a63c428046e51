package velmora;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.ByteBuffer;
import java.util.Random;

/** Pixels to filter, images laid out with padding around them, and the C interface's bytes. */
final class TestImages {
    static final byte SENTINEL = (byte) 0xA5;

    private TestImages() {}

    /** Gradients with noise and a hard edge, tightly packed in `format`; alpha random. */
    static byte[] photoLike(int width, int height, int format, long seed) {
        final Random random = new Random(seed);
        final int channels = Image.bytesPerPixel(format);
        final byte[] pixels = new byte[width * height * channels];
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                final int[] rgb = {x * 255 / Math.max(width - 1, 1), y * 255 / Math.max(height - 1, 1),
                        (x + y) * 127 / Math.max(width + height - 2, 1)};
                final int at = (y * width + x) * channels;
                for (int c = 0; c < 3; ++c) {
                    final int edge = x >= width / 2 ? 255 - rgb[c] : rgb[c];
                    final int value = Math.max(0, Math.min(255, edge + random.nextInt(41) - 20));
                    // BGRA8 keeps blue first.
                    pixels[at + (format == GuideFilter.BGRA8 ? 2 - c : c)] = (byte) value;
                }
                if (channels == 4) pixels[at + 3] = (byte) random.nextInt(256);
            }
        return pixels;
    }

    /** A direct buffer holding `bytes`. */
    static ByteBuffer direct(byte[] bytes) {
        final ByteBuffer buffer = ByteBuffer.allocateDirect(bytes.length);
        buffer.put(bytes).flip();
        return buffer;
    }

    /** A direct buffer of `size` sentinel bytes. */
    static ByteBuffer sentinels(int size) {
        final byte[] bytes = new byte[size];
        java.util.Arrays.fill(bytes, SENTINEL);
        return direct(bytes);
    }

    /** An image of `tight` pixels whose rows are `pad` bytes longer than the pixels, starting
     * `offset` bytes into its buffer (the buffer's position); sentinels everywhere else. */
    static Image laidOut(byte[] tight, int width, int height, int format, int pad, int offset) {
        final int rowBytes = width * Image.bytesPerPixel(format);
        final int stride = rowBytes + pad;
        final ByteBuffer buffer = sentinels(offset + height * stride);
        for (int y = 0; y < height; ++y) {
            buffer.position(offset + y * stride);
            buffer.put(tight, y * rowBytes, rowBytes);
        }
        buffer.position(offset);
        return new Image(buffer, width, height, stride, format);
    }

    /** The image's pixels, tightly packed. */
    static byte[] pixelsOf(Image image) {
        final int rowBytes = image.width * Image.bytesPerPixel(image.pixelFormat);
        final byte[] pixels = new byte[rowBytes * image.height];
        for (int y = 0; y < image.height; ++y) {
            final ByteBuffer row = image.data.duplicate();
            row.position(y * image.rowStride);
            row.get(pixels, y * rowBytes, rowBytes);
        }
        return pixels;
    }

    /** Fails unless every byte of the image's buffer between and after its rows is a sentinel. */
    static void assertPaddingUntouched(Image image) {
        final int rowBytes = image.width * Image.bytesPerPixel(image.pixelFormat);
        for (int at = 0; at < image.data.capacity(); ++at) {
            final boolean inRow = at / image.rowStride < image.height && at % image.rowStride < rowBytes;
            if (!inRow) assertEquals(SENTINEL, image.data.get(at), "byte " + at + " beside the rows");
        }
    }

    /** Fails unless every byte of `buffer` is a sentinel: nothing wrote it. */
    static void assertAllSentinels(ByteBuffer buffer) {
        for (int at = 0; at < buffer.capacity(); ++at)
            assertEquals(SENTINEL, buffer.get(at), "byte " + at + " was written");
    }

    /** A frame's images as tight pixels: what the C interface is given for the reference. */
    static final class Frame {
        final byte[] input, guide;
        final int width, height, inputFormat, guideWidth, guideHeight, guideFormat, outputFormat;

        Frame(int width, int height, int inputFormat, int guideWidth, int guideHeight,
                int guideFormat, int outputFormat, long seed) {
            this.width = width;
            this.height = height;
            this.inputFormat = inputFormat;
            this.guideWidth = guideWidth;
            this.guideHeight = guideHeight;
            this.guideFormat = guideFormat;
            this.outputFormat = outputFormat;
            input = photoLike(width, height, inputFormat, seed);
            // Another picture: the tests compare bytes, not looks.
            guide = photoLike(guideWidth, guideHeight, guideFormat, seed + 1);
        }

        Image input(int pad, int offset) {
            return laidOut(input, width, height, inputFormat, pad, offset);
        }

        Image guide(int pad, int offset) {
            return laidOut(guide, guideWidth, guideHeight, guideFormat, pad, offset);
        }

        /** An output of sentinels with rows `pad` bytes longer, `offset` bytes in. */
        Image output(int pad, int offset) {
            final int stride = width * Image.bytesPerPixel(outputFormat) + pad;
            final ByteBuffer buffer = sentinels(offset + height * stride);
            buffer.position(offset);
            return new Image(buffer, width, height, stride, outputFormat);
        }

        /**
         * guideFilterGpuEx's bytes for this frame with these options' eps, model and radius; a null
         * options is the binding's defaults (a new Options), as the binding reads it.
         */
        byte[] cResult(Options options) {
            final Options asked = options == null ? new Options() : options;
            final ByteBuffer output = sentinels(width * height * Image.bytesPerPixel(outputFormat));
            final int status = CApi.upsample(direct(input), width, height, inputFormat,
                    direct(guide), guideWidth, guideHeight, guideFormat, output, outputFormat,
                    asked.eps, asked.model, asked.radius);
            assertEquals(0, status, "guideFilterGpuEx");
            final byte[] bytes = new byte[output.capacity()];
            output.get(bytes);
            return bytes;
        }

        /** Fails unless `output` holds cResult(options) in its rows and sentinels beside them. */
        void assertIsTheCResult(Image output, Options options) {
            assertArrayEquals(cResult(options), pixelsOf(output));
            assertPaddingUntouched(output);
        }

        /** assertIsTheCResult for a session frame of the per-channel model's default window (assertNearOneShot). */
        void assertNearTheCResult(Image output, Options options) {
            assertNearOneShot(cResult(options), pixelsOf(output), "");
            assertPaddingUntouched(output);
        }
    }

    /**
     * A session frame of the per-channel model's default window against the one-shot call's bytes:
     * it fetches coefficient a at texel centres where the one-shot passes filter it there, so
     * values may be 1 step apart, on at most 0.5 % of them.
     */
    static void assertNearOneShot(byte[] oneShot, byte[] frame, String what) {
        assertEquals(oneShot.length, frame.length, what);
        int differing = 0;
        for (int i = 0; i < frame.length; ++i) {
            final int step = Math.abs((frame[i] & 0xFF) - (oneShot[i] & 0xFF));
            assertTrue(step <= 1, what + " value " + i + " is " + step + " steps off");
            if (step != 0) ++differing;
        }
        assertTrue(differing * 200 <= frame.length, what + " " + differing + " of " + frame.length + " values differ");
    }

    static Options eps(float eps) {
        final Options options = new Options();
        options.eps = eps;
        return options;
    }
}
