package velmora;

import java.nio.ByteBuffer;
import java.util.Arrays;
import java.util.Random;

/**
 * What the Java binding costs over the C call it wraps, in one run: a 12 MP frame (4000x3000,
 * guide 1000x750), and a tiny one (64x48, guide 16x12) where the fixed cost of a call shows,
 * through a GuideFilterSession against guideFilterGpuSessionProcessEx on a C session. Both
 * sessions stay open for the whole run and are fed the same buffers, the output too (where a
 * buffer lies moves a small frame's time by tens of microseconds); they take turns frame by
 * frame (the order swapped every run), so a change of load falls on both alike. The C frame is
 * timed inside its native call (the peer), and also around that call from Java ("C+JNI": what
 * any JNI boundary costs, measured the way the binding is); the binding's frame is timed around
 * process(). Medians, and the ratio of the binding to the peer.
 *
 * <pre>
 * java -Djava.library.path=build/java:build/tests/java \
 *   -cp build/java/velmora.jar:build/tests/java/velmora_c_api.jar:build/tests/java/velmora_java_bench.jar \
 *   velmora.JavaBindingBench [runs of the 12 MP frame, default 15]
 * </pre>
 */
public final class JavaBindingBench {
    /** One frame size: the input's, the guide's, and its runs per run of the large frame. */
    private static final class Size {
        final int width, height, guideWidth, guideHeight, runsPerRun;

        Size(int width, int height, int guideWidth, int guideHeight, int runsPerRun) {
            this.width = width;
            this.height = height;
            this.guideWidth = guideWidth;
            this.guideHeight = guideHeight;
            this.runsPerRun = runsPerRun;
        }
    }

    private static final Size[] SIZES = {new Size(4000, 3000, 1000, 750, 1), new Size(64, 48, 16, 12, 100)};

    private JavaBindingBench() {}

    public static void main(String[] args) throws Exception {
        final int runs = args.length > 0 ? Integer.parseInt(args[0]) : 15;
        System.out.printf("%-20s %10s %10s %10s %8s %12s%n", "frame", "C ms", "C+JNI ms", "Java ms",
                "ratio", "Java - C ms");
        for (Size size : SIZES)
            for (int format : new int[] {GuideFilter.RGBA8, GuideFilter.RGB8}) row(size, format, runs * size.runsPerRun);
    }

    private static ByteBuffer noise(int bytes, long seed) {
        final byte[] values = new byte[bytes];
        new Random(seed).nextBytes(values);
        final ByteBuffer buffer = ByteBuffer.allocateDirect(bytes);
        buffer.put(values).flip();
        return buffer;
    }

    /** The C peer's frame and the binding's on the same buffers. */
    private static final class Peers {
        final Size size;
        final int format;
        final ByteBuffer input, guide, output;
        final Image in, small, out;

        Peers(Size size, int format) {
            this.size = size;
            this.format = format;
            final int channels = Image.bytesPerPixel(format);
            input = noise(size.width * size.height * channels, 1);
            guide = noise(size.guideWidth * size.guideHeight * channels, 2);
            output = ByteBuffer.allocateDirect(size.width * size.height * channels);
            in = new Image(input, size.width, size.height, size.width * channels, format);
            small = new Image(guide, size.guideWidth, size.guideHeight, size.guideWidth * channels, format);
            out = new Image(output, size.width, size.height, size.width * channels, format);
        }

        /** The C frame's time inside its call and around it, in ms. */
        double[] cFrame(long session) {
            final long start = System.nanoTime();
            final long nanos = CApi.sessionProcessNanos(session, input, size.width, size.height, format,
                    guide, size.guideWidth, size.guideHeight, format, output, format, Float.NaN, 0, 0);
            final long around = System.nanoTime() - start;
            if (nanos < 0) throw new IllegalStateException("C frame failed: " + nanos);
            return new double[] {nanos / 1e6, around / 1e6};
        }

        double javaFrame(GuideFilterSession session) throws GuideFilterException {
            final long start = System.nanoTime();
            session.process(in, small, out, null);
            return (System.nanoTime() - start) / 1e6;
        }
    }

    private static void row(Size size, int format, int runs) throws Exception {
        final Peers peers = new Peers(size, format);
        final long cSession = CApi.sessionCreate();
        if (cSession == 0) throw new IllegalStateException("no C session");
        final double[] cTimes = new double[runs], jniTimes = new double[runs], javaTimes = new double[runs];
        try (GuideFilterSession session = new GuideFilterSession()) {
            for (int warm = 0; warm < 2; ++warm) {
                peers.javaFrame(session);
                peers.cFrame(cSession);
            }
            final ByteBuffer cBytes = ByteBuffer.allocate(peers.output.capacity()).put(peers.output.duplicate());
            peers.javaFrame(session);
            if (!cBytes.flip().equals(peers.output.duplicate()))
                throw new AssertionError("the binding's bytes differ from the C call's");
            for (int run = 0; run < runs; ++run) {
                final double[] c = run % 2 == 0 ? peers.cFrame(cSession) : null;
                javaTimes[run] = peers.javaFrame(session);
                final double[] times = c != null ? c : peers.cFrame(cSession);
                cTimes[run] = times[0];
                jniTimes[run] = times[1];
            }
        } finally {
            CApi.sessionDestroy(cSession);
        }
        final double c = median(cTimes), jni = median(jniTimes), java = median(javaTimes);
        final String frame = size.width + "x" + size.height + " " + (format == GuideFilter.RGB8 ? "RGB8" : "RGBA8");
        System.out.printf("%-20s %10.3f %10.3f %10.3f %8.3f %12.3f%n", frame, c, jni, java, java / c, java - c);
    }

    private static double median(double[] values) {
        final double[] sorted = values.clone();
        Arrays.sort(sorted);
        final int middle = sorted.length / 2;
        return sorted.length % 2 == 1 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
    }
}
