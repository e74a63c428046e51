package velmora;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.ByteBuffer;
import java.util.ArrayList;
import java.util.List;
import java.util.function.Supplier;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * YUV 4:2:0 frames (Image.yuv420) as input, guide and output, one-shot and in a session, against
 * the C interface's RGB8 frames of the same pixels converted by the float64 model; and the
 * refusals of planes that do not fit, by the binding and by the library.
 */
class YuvFramesTest {
    private static final int BT601 = GuideFilter.COLOR_SPACE_BT601, BT709 = GuideFilter.COLOR_SPACE_BT709,
            BT2020 = GuideFilter.COLOR_SPACE_BT2020, LIMITED = GuideFilter.RANGE_LIMITED,
            FULL = GuideFilter.RANGE_FULL, RGB8 = GuideFilter.RGB8;
    private static GuideFilterSession session;
    private static long cSession;

    @BeforeAll
    static void open() throws GuideFilterException {
        session = new GuideFilterSession();
        cSession = CApi.sessionCreate();
        assertTrue(cSession != 0, "guideFilterGpuSessionCreate");
    }

    @AfterAll
    static void close() {
        session.close();
        assertEquals(0, CApi.sessionDestroy(cSession));
    }

    /** The colour model: its fit to a guide that is the input's own downscale is near the
     * identity, so a step of the input stays about a step of the output. */
    static Options colour() {
        final Options options = new Options();
        options.model = GuideFilter.MODEL_COLOR;
        return options;
    }

    /** Every layout, odd and even sizes, tight and padded rows, every colour space and range;
     * a YUV guide (and, for the output test, a YUV input) on some rows. */
    static List<Arguments> cases() {
        final Object[][] rows = {
            // layout, width, height, guide width, guide height, colour space, range, pad, YUV guide
            {YuvModel.Layout.I420, 61, 47, 21, 15, BT601, LIMITED, 0, false},
            {YuvModel.Layout.YV12, 64, 48, 16, 12, BT709, FULL, 5, true},
            {YuvModel.Layout.NV12, 61, 47, 21, 15, BT2020, LIMITED, 3, false},
            {YuvModel.Layout.NV21, 45, 33, 15, 11, BT601, FULL, 2, true},
            {YuvModel.Layout.NV12, 64, 48, 16, 12, BT709, LIMITED, 0, true},
            {YuvModel.Layout.NV21, 37, 23, 13, 9, BT2020, FULL, 0, false},
        };
        final List<Arguments> cases = new ArrayList<>();
        for (Object[] row : rows) cases.add(Arguments.of(row));
        return cases;
    }

    /** The RGB picture at the guide's size, each pixel the input's at its block's centre. */
    static byte[] sampledGuide(byte[] rgb, int width, int height, int guideWidth, int guideHeight) {
        final byte[] guide = new byte[guideWidth * guideHeight * 3];
        for (int y = 0; y < guideHeight; ++y)
            for (int x = 0; x < guideWidth; ++x) {
                final int sx = (int) ((x + 0.5) * width / guideWidth), sy = (int) ((y + 0.5) * height / guideHeight);
                System.arraycopy(rgb, (sy * width + sx) * 3, guide, (y * guideWidth + x) * 3, 3);
            }
        return guide;
    }

    /** The C interface's RGB8 output of tight RGB8 input and guide, in its session or one-shot. */
    static byte[] cRgbResult(boolean inSession, byte[] input, int width, int height, byte[] guide,
            int guideWidth, int guideHeight) {
        final ByteBuffer output = TestImages.sentinels(width * height * 3);
        final ByteBuffer in = TestImages.direct(input), g = TestImages.direct(guide);
        final long status = inSession
                ? CApi.sessionProcessNanos(cSession, in, width, height, RGB8, g, guideWidth, guideHeight,
                        RGB8, output, RGB8, 0f, GuideFilter.MODEL_COLOR, 0)
                : CApi.upsample(in, width, height, RGB8, g, guideWidth, guideHeight, RGB8, output, RGB8, 0f,
                        GuideFilter.MODEL_COLOR, 0);
        assertTrue(status >= 0, "the C frame failed: " + status);
        final byte[] bytes = new byte[output.capacity()];
        output.get(bytes);
        return bytes;
    }

    static void filter(boolean inSession, Image input, Image guide, Image output) throws GuideFilterException {
        if (inSession) session.process(input, guide, output, colour());
        else GuideFilter.upsample(input, guide, output, colour());
    }

    /** The guide of a case: RGB8 rows, or a YUV frame of the same layout in another colour space
     * (its RGB then the model's conversion of its codes). */
    static final class Guide {
        byte[] rgb;
        final Image image;

        Guide(byte[] sampled, YuvModel.Layout layout, int width, int height, int colorSpace,
                boolean yuv) {
            if (!yuv) {
                rgb = sampled;
                image = TestImages.laidOut(rgb, width, height, RGB8, 1, 2);
                return;
            }
            final YuvModel.Frame frame = new YuvModel.Frame(layout, width, height, (colorSpace + 1) % 3,
                    GuideFilter.RANGE_FULL, 1, 5);
            YuvModel.yuvOf(sampled, frame);
            rgb = YuvModel.rgbOf(frame);
            image = frame.image();
        }
    }

    @ParameterizedTest(name = "{0} {1}x{2}, guide {3}x{4}, space {5} range {6}, pad {7}, YUV guide {8}")
    @MethodSource("cases")
    void aYuvInputGivesTheRgbFrameOfItsPixels(YuvModel.Layout layout, int width, int height,
            int guideWidth, int guideHeight, int colorSpace, int range, int pad, boolean yuvGuide)
            throws GuideFilterException {
        final YuvModel.Frame input = new YuvModel.Frame(layout, width, height, colorSpace, range, pad, 3);
        input.fill(width + pad);
        final byte[] rgbInput = YuvModel.rgbOf(input);
        final Guide guide = new Guide(sampledGuide(rgbInput, width, height, guideWidth, guideHeight),
                layout, guideWidth, guideHeight, colorSpace, yuvGuide);
        for (boolean inSession : new boolean[] {true, false}) {
            final Image output = new Image(TestImages.sentinels(width * height * 3 + 7), width, height,
                    width * 3, RGB8);
            filter(inSession, input.image(), guide.image, output);
            final byte[] want = cRgbResult(inSession, rgbInput, width, height, guide.rgb, guideWidth, guideHeight);
            final byte[] got = TestImages.pixelsOf(output);
            for (int i = 0; i < want.length; ++i) {
                final int step = Math.abs((got[i] & 0xFF) - (want[i] & 0xFF));
                assertTrue(step <= 1, (inSession ? "session" : "one-shot") + " value " + i + " is " + step + " steps off");
            }
            TestImages.assertPaddingUntouched(output);
        }
    }

    @ParameterizedTest(name = "{0} {1}x{2}, guide {3}x{4}, space {5} range {6}, pad {7}, YUV guide and input {8}")
    @MethodSource("cases")
    void aYuvOutputHoldsTheRgbResultConverted(YuvModel.Layout layout, int width, int height,
            int guideWidth, int guideHeight, int colorSpace, int range, int pad, boolean yuvIn)
            throws GuideFilterException {
        final YuvModel.Frame yuvInput = new YuvModel.Frame(layout, width, height, BT709, LIMITED, 0, 0);
        yuvInput.fill(7);
        final byte[] rgbInput = yuvIn ? YuvModel.rgbOf(yuvInput) : TestImages.photoLike(width, height, RGB8, 9);
        final Image input = yuvIn ? yuvInput.image() : TestImages.laidOut(rgbInput, width, height, RGB8, 0, 0);
        final Guide guide = new Guide(sampledGuide(rgbInput, width, height, guideWidth, guideHeight),
                layout, guideWidth, guideHeight, colorSpace, yuvIn);
        for (boolean inSession : new boolean[] {true, false}) {
            final YuvModel.Frame want = new YuvModel.Frame(layout, width, height, colorSpace, range, 0, 0);
            YuvModel.yuvOf(cRgbResult(inSession, rgbInput, width, height, guide.rgb, guideWidth, guideHeight), want);
            final YuvModel.Frame output = new YuvModel.Frame(layout, width, height, colorSpace, range, pad, 1);
            filter(inSession, input, guide.image, output.image());
            // With a YUV input, one step of the RGB result moves a code by up to one more.
            final int largest = output.largestDifference(want);
            assertTrue(largest <= (yuvIn ? 2 : 1), (inSession ? "session" : "one-shot") + " codes " + largest + " steps off");
            output.assertPaddingUntouched();
        }
    }

    /** `image` with its `field` set to `value`, as reflection can do to a final field. */
    static Image altered(Image image, String field, Object value) {
        try {
            return AlteredImagesTest.altered(image, field, value);
        } catch (ReflectiveOperationException e) {
            throw new AssertionError(e);
        }
    }

    static YuvModel.Frame small(YuvModel.Layout layout) {
        return new YuvModel.Frame(layout, 20, 10, BT601, LIMITED, 0, 0);
    }

    /** Unfit planes, as an output: what goes wrong, the image, what the refusal names, and who
     * refuses it: Image.yuv420 itself, the native side (fields changed by reflection after
     * Image.yuv420's checks; IllegalArgumentException) or the library (-16). */
    static List<Arguments> refusals() {
        final ByteBuffer y = TestImages.sentinels(200), u = TestImages.sentinels(50), v = TestImages.sentinels(50);
        final ByteBuffer shortV = TestImages.sentinels(49);
        final ByteBuffer oneBuffer = TestImages.sentinels(300);
        final List<Arguments> rows = new ArrayList<>();
        // Made so by Image.yuv420 itself, and past its checks by reflection (the native side's).
        final Object[][] binding = {
            {"a short chroma plane", (Supplier<Image>) () -> Image.yuv420(y, 20, u, shortV, 10, 1, 20, 10, BT601, LIMITED), "v holds 49"},
            {"a chroma row stride shorter than a row", (Supplier<Image>) () -> Image.yuv420(y, 20, u, v, 9, 1, 20, 10, BT601, LIMITED), "uvRowStride 9"},
            {"a pixel stride of 0", (Supplier<Image>) () -> Image.yuv420(y, 20, u, v, 10, 0, 20, 10, BT601, LIMITED), "uvPixelStride"},
            {"a heap buffer", (Supplier<Image>) () -> Image.yuv420(y, 20, ByteBuffer.allocate(50), v, 10, 1, 20, 10, BT601, LIMITED), "direct"},
            {"a null plane", (Supplier<Image>) () -> Image.yuv420(y, 20, u, null, 10, 1, 20, 10, BT601, LIMITED), "v is null"},
        };
        for (Object[] row : binding) rows.add(Arguments.of(row[0], row[1], row[2], "binding"));
        final Object[][] reflected = {
            {"a chroma row stride grown", (Supplier<Image>) () -> altered(small(YuvModel.Layout.I420).image(), "uvRowStride", 11), "v holds 50"},
            {"a plane swapped for a short one", (Supplier<Image>) () -> altered(small(YuvModel.Layout.NV12).image(), "v", TestImages.sentinels(18)), "v holds 18"},
            {"a read-only plane", (Supplier<Image>) () -> altered(small(YuvModel.Layout.I420).image(), "u", u.asReadOnlyBuffer()), "read-only"},
            {"a packed image turned YUV", (Supplier<Image>) () -> altered(new Image(y, 20, 10, 20, GuideFilter.R8), "pixelFormat", GuideFilter.YUV420), "u is null"},
        };
        for (Object[] row : reflected) rows.add(Arguments.of(row[0], row[1], row[2], "native side"));
        // The library's: the layout rules of the chroma planes, colour space and range.
        final Object[][] library = {
            {"interleaved chroma 50 bytes apart", (Supplier<Image>) () -> Image.yuv420(y, 20, TestImages.sentinels(100), TestImages.sentinels(100), 20, 2, 20, 10, BT601, LIMITED), "interleaved"},
            {"planar chroma that overlaps", (Supplier<Image>) () -> Image.yuv420(y, 20, oneBuffer, oneBuffer.duplicate().position(20).slice(), 10, 1, 20, 10, BT601, LIMITED), "overlap"},
            {"a pixel stride of 3", (Supplier<Image>) () -> Image.yuv420(y, 20, TestImages.sentinels(200), TestImages.sentinels(200), 30, 3, 20, 10, BT601, LIMITED), "not 1 or 2"},
            {"an unknown colour space", (Supplier<Image>) () -> Image.yuv420(y, 20, u, v, 10, 1, 20, 10, 3, LIMITED), "colorSpace 3"},
            {"an unknown range", (Supplier<Image>) () -> Image.yuv420(y, 20, u, v, 10, 1, 20, 10, BT709, 2), "range 2"},
        };
        for (Object[] row : library) rows.add(Arguments.of(row[0], row[1], row[2], "library"));
        return rows;
    }

    @ParameterizedTest(name = "{0}, by the {3}")
    @MethodSource("refusals")
    void unfitPlanesAreRefused(String what, Supplier<Image> make, String named, String by) {
        final TestImages.Frame frame = new TestImages.Frame(20, 10, RGB8, 5, 5, RGB8, RGB8, 4);
        if (by.equals("binding")) {
            final IllegalArgumentException refused = assertThrows(IllegalArgumentException.class, make::get);
            assertTrue(refused.getMessage().contains(named), refused.getMessage());
            return;
        }
        final boolean reflected = by.equals("native side");
        for (boolean inSession : new boolean[] {true, false}) {
            final Image output = make.get();
            final Class<? extends Exception> type =
                    reflected ? IllegalArgumentException.class : GuideFilterException.class;
            final Exception refused = assertThrows(type, () -> filter(inSession, frame.input(0, 0), frame.guide(0, 0), output));
            assertTrue(refused.getMessage().contains(named), refused.getMessage());
            if (!reflected) assertEquals(-16, ((GuideFilterException) refused).status());
            else if (!named.equals("read-only")) {
                // Past the Java side's checks: the native side's own, naming the role.
                final IllegalArgumentException natively = assertThrows(IllegalArgumentException.class,
                        () -> Native.upsample(frame.input(0, 0), frame.guide(0, 0), output, colour()));
                assertTrue(natively.getMessage().startsWith("output: ") && natively.getMessage().contains(named),
                        natively.getMessage());
            }
            TestImages.assertAllSentinels(output.data);
        }
    }

    /** A camera frame over a test frame's planes, of a hidden class as on a device. */
    private static final class CameraImage extends android.media.Image {
        private final int format, width, height;
        private final Plane[] planes;

        CameraImage(int format, YuvModel.Frame frame, int vRowStride) {
            this.format = format;
            width = frame.width;
            height = frame.height;
            planes = new Plane[3];
            for (int p = 0; p < 3; ++p) {
                final ByteBuffer buffer = frame.buffer.duplicate().position(frame.starts[p]).slice();
                final int rowStride = p == 0 ? frame.yRowStride : p == 2 ? vRowStride : frame.uvRowStride;
                final int pixelStride = p == 0 ? 1 : frame.uvPixelStride;
                planes[p] = new Plane() {
                    @Override public int getRowStride() { return rowStride; }
                    @Override public int getPixelStride() { return pixelStride; }
                    @Override public ByteBuffer getBuffer() { return buffer; }
                };
            }
        }

        @Override public int getFormat() { return format; }
        @Override public int getWidth() { return width; }
        @Override public int getHeight() { return height; }
        @Override public Plane[] getPlanes() { return planes; }
    }

    private static final int YUV_420_888 = 0x23;

    @ParameterizedTest(name = "{0}")
    @MethodSource("cases")
    void aCameraImageIsTheFrameOfItsPlanes(YuvModel.Layout layout, int width, int height,
            int guideWidth, int guideHeight, int colorSpace, int range, int pad, boolean unused)
            throws GuideFilterException {
        final YuvModel.Frame frame = new YuvModel.Frame(layout, width, height, colorSpace, range, pad, 0);
        frame.fill(3);
        final Image guide = new Image(TestImages.direct(TestImages.photoLike(guideWidth, guideHeight, RGB8, 2)),
                guideWidth, guideHeight, guideWidth * 3, RGB8);
        final Image[] outputs = new Image[2];
        final Image[] inputs = {frame.image(),
                AndroidFrames.yuv420(new CameraImage(YUV_420_888, frame, frame.uvRowStride), colorSpace, range)};
        for (int i = 0; i < 2; ++i) {
            outputs[i] = new Image(TestImages.sentinels(width * height * 3), width, height, width * 3, RGB8);
            session.process(inputs[i], guide, outputs[i], null);
        }
        org.junit.jupiter.api.Assertions.assertArrayEquals(TestImages.pixelsOf(outputs[0]), TestImages.pixelsOf(outputs[1]));
        // And as an output: the camera's own planes written.
        final YuvModel.Frame written = new YuvModel.Frame(layout, width, height, colorSpace, range, pad, 0);
        session.process(outputs[0], guide, AndroidFrames.yuv420(new CameraImage(YUV_420_888, written, written.uvRowStride),
                colorSpace, range), null);
        final YuvModel.Frame want = new YuvModel.Frame(layout, width, height, colorSpace, range, pad, 0);
        session.process(outputs[0], guide, want.image(), null);
        assertEquals(0, written.largestDifference(want));
        written.assertPaddingUntouched();
    }

    @org.junit.jupiter.api.Test
    void anUnfitCameraImageIsRefused() {
        final YuvModel.Frame frame = small(YuvModel.Layout.NV12);
        final Object[][] rows = {
            // the image, what the refusal names
            {new CameraImage(0x1, frame, frame.uvRowStride), "format 0x1"},
            {new CameraImage(YUV_420_888, frame, frame.uvRowStride + 2), "strides differ"},
            {"a bitmap", "not an android.media.Image"},
            {null, "null"},
        };
        for (Object[] row : rows) {
            final IllegalArgumentException refused = assertThrows(IllegalArgumentException.class,
                    () -> AndroidFrames.yuv420(row[0], BT601, FULL));
            assertTrue(refused.getMessage().contains((String) row[1]), refused.getMessage());
        }
    }
}
