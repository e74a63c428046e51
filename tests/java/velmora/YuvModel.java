package velmora;

import static org.junit.jupiter.api.Assertions.assertEquals;

import java.nio.ByteBuffer;

/**
 * A float64 model of YUV 4:2:0 frames: the BT.601, BT.709 and BT.2020 matrices at limited and
 * full range, chroma upsampled bilinearly from its centred sample positions and downsampled as the
 * mean of each 2x2 block; and frames in every plane layout, all planes in one buffer of sentinels.
 */
final class YuvModel {
    enum Layout { I420, YV12, NV12, NV21 }

    private YuvModel() {}

    /** Kr and Kb of a colour space. */
    private static double[] weights(int colorSpace) {
        switch (colorSpace) {
            case GuideFilter.COLOR_SPACE_BT709: return new double[] {0.2126, 0.0722};
            case GuideFilter.COLOR_SPACE_BT2020: return new double[] {0.2627, 0.0593};
            default: return new double[] {0.299, 0.114};
        }
    }

    /** Black, luma scale and chroma scale of a range, in codes. */
    private static double[] scale(int range) {
        return range == GuideFilter.RANGE_FULL ? new double[] {0, 255, 255} : new double[] {16, 219, 224};
    }

    /** RGB codes 0..255 (unrounded) of one Y, U, V code triple. */
    static double[] toRgb(double y, double u, double v, int colorSpace, int range) {
        final double[] w = weights(colorSpace), s = scale(range);
        final double luma = (y - s[0]) / s[1], pb = (u - 128) / s[2], pr = (v - 128) / s[2];
        final double r = luma + 2 * (1 - w[0]) * pr, b = luma + 2 * (1 - w[1]) * pb;
        final double g = (luma - w[0] * r - w[1] * b) / (1 - w[0] - w[1]);
        return new double[] {255 * r, 255 * g, 255 * b};
    }

    /** Y, U, V codes (unrounded) of RGB codes. */
    static double[] toYuv(double r8, double g8, double b8, int colorSpace, int range) {
        final double[] w = weights(colorSpace), s = scale(range);
        final double r = r8 / 255, g = g8 / 255, b = b8 / 255;
        final double luma = w[0] * r + (1 - w[0] - w[1]) * g + w[1] * b;
        return new double[] {s[0] + s[1] * luma, 128 + s[2] * (b - luma) / (2 * (1 - w[1])),
                128 + s[2] * (r - luma) / (2 * (1 - w[0]))};
    }

    static int rounded(double value) {
        return (int) Math.round(Math.max(0, Math.min(255, value)));
    }

    /** A YUV420 frame: Y, then the chroma planes in the layout's order, rows `pad` bytes longer
     * than their pixels, starting `offset` bytes into one buffer of sentinels. */
    static final class Frame {
        final int width, height, colorSpace, range, yRowStride, uvRowStride, uvPixelStride;
        final int chromaWidth, chromaHeight;
        final ByteBuffer buffer;
        final int[] starts = new int[3];  // of Y, U and V in the buffer

        Frame(Layout layout, int width, int height, int colorSpace, int range, int pad, int offset) {
            this.width = width;
            this.height = height;
            this.colorSpace = colorSpace;
            this.range = range;
            chromaWidth = (width + 1) / 2;
            chromaHeight = (height + 1) / 2;
            final boolean interleaved = layout == Layout.NV12 || layout == Layout.NV21;
            uvPixelStride = interleaved ? 2 : 1;
            yRowStride = width + pad;
            uvRowStride = chromaWidth * uvPixelStride + pad;
            final int chroma = offset + height * yRowStride;
            final boolean uFirst = layout == Layout.I420 || layout == Layout.NV12;
            final int second = chroma + (interleaved ? 1 : chromaHeight * uvRowStride);
            starts[0] = offset;
            starts[1] = uFirst ? chroma : second;
            starts[2] = uFirst ? second : chroma;
            final int planeBytes = interleaved ? chromaHeight * uvRowStride : 2 * chromaHeight * uvRowStride;
            buffer = TestImages.sentinels(chroma + planeBytes);
        }

        private int offsetOf(int plane, int x, int y) {
            return plane == 0 ? starts[0] + y * yRowStride + x : starts[plane] + y * uvRowStride + x * uvPixelStride;
        }

        int at(int plane, int x, int y) {
            return buffer.get(offsetOf(plane, x, y)) & 0xFF;
        }

        void set(int plane, int x, int y, int code) {
            buffer.put(offsetOf(plane, x, y), (byte) code);
        }

        private ByteBuffer plane(int p) {
            return buffer.duplicate().position(starts[p]).slice();
        }

        Image image() {
            return Image.yuv420(plane(0), yRowStride, plane(1), plane(2), uvRowStride, uvPixelStride,
                    width, height, colorSpace, range);
        }

        /** Smooth light, coloured gradients and fine texture. */
        void fill(long seed) {
            final java.util.Random random = new java.util.Random(seed);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    set(0, x, y, rounded(40 + 170.0 * x / width + 25 * Math.sin(0.4 * y) + random.nextInt(9) - 4));
            for (int y = 0; y < chromaHeight; ++y)
                for (int x = 0; x < chromaWidth; ++x) {
                    set(1, x, y, rounded(128 + 50 * Math.sin(0.2 * x + 0.1 * y) + random.nextInt(5) - 2));
                    set(2, x, y, rounded(128 - 40 * Math.cos(0.15 * y - 0.1 * x) + random.nextInt(5) - 2));
                }
        }

        /** Fails unless every byte of the buffer outside the planes' pixels is a sentinel. */
        void assertPaddingUntouched() {
            final boolean[] pixel = new boolean[buffer.capacity()];
            for (int p = 0; p < 3; ++p)
                for (int y = 0; y < (p == 0 ? height : chromaHeight); ++y)
                    for (int x = 0; x < (p == 0 ? width : chromaWidth); ++x) pixel[offsetOf(p, x, y)] = true;
            for (int at = 0; at < pixel.length; ++at)
                if (!pixel[at]) assertEquals(TestImages.SENTINEL, buffer.get(at), "byte " + at + " beside the planes");
        }

        /** The largest difference of a code between this frame and `other`. */
        int largestDifference(Frame other) {
            int largest = 0;
            for (int p = 0; p < 3; ++p)
                for (int y = 0; y < (p == 0 ? height : chromaHeight); ++y)
                    for (int x = 0; x < (p == 0 ? width : chromaWidth); ++x)
                        largest = Math.max(largest, Math.abs(at(p, x, y) - other.at(p, x, y)));
            return largest;
        }
    }

    /** Chroma samples around luma position `x` (chroma sample i sits at 2i + 0.5) and the
     * second one's weight. */
    private static double taps(int x, int size, int[] ab) {
        final double position = (x - 0.5) / 2;
        final int below = (int) Math.floor(position);
        ab[0] = Math.max(0, Math.min(size - 1, below));
        ab[1] = Math.max(0, Math.min(size - 1, below + 1));
        return position - below;
    }

    /** Tight RGB8 rows of the frame, rounded: bilinear chroma at centred positions. */
    static byte[] rgbOf(Frame f) {
        final byte[] rgb = new byte[f.width * f.height * 3];
        final int[] xs = new int[2], ys = new int[2];
        for (int y = 0; y < f.height; ++y) {
            final double wy = taps(y, f.chromaHeight, ys);
            for (int x = 0; x < f.width; ++x) {
                final double wx = taps(x, f.chromaWidth, xs);
                final double[] chroma = new double[3];
                for (int p = 1; p < 3; ++p) {
                    final double top = (1 - wx) * f.at(p, xs[0], ys[0]) + wx * f.at(p, xs[1], ys[0]);
                    final double bottom = (1 - wx) * f.at(p, xs[0], ys[1]) + wx * f.at(p, xs[1], ys[1]);
                    chroma[p] = (1 - wy) * top + wy * bottom;
                }
                final double[] out = toRgb(f.at(0, x, y), chroma[1], chroma[2], f.colorSpace, f.range);
                for (int c = 0; c < 3; ++c) rgb[(y * f.width + x) * 3 + c] = (byte) rounded(out[c]);
            }
        }
        return rgb;
    }

    /** Writes the frame's planes from tight RGB8 rows: Y per pixel, chroma the mean of each 2x2
     * block's (of the pixels inside the frame), rounded. */
    static void yuvOf(byte[] rgb, Frame f) {
        for (int cy = 0; cy < f.chromaHeight; ++cy)
            for (int cx = 0; cx < f.chromaWidth; ++cx) {
                double u = 0, v = 0;
                int count = 0;
                for (int y = 2 * cy; y < Math.min(2 * cy + 2, f.height); ++y)
                    for (int x = 2 * cx; x < Math.min(2 * cx + 2, f.width); ++x) {
                        final int at = (y * f.width + x) * 3;
                        final double[] yuv = toYuv(rgb[at] & 0xFF, rgb[at + 1] & 0xFF, rgb[at + 2] & 0xFF,
                                f.colorSpace, f.range);
                        f.set(0, x, y, rounded(yuv[0]));
                        u += yuv[1];
                        v += yuv[2];
                        ++count;
                    }
                f.set(1, cx, cy, rounded(u / count));
                f.set(2, cx, cy, rounded(v / count));
            }
    }
}
