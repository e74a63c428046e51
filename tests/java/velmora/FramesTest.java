package velmora;


import java.util.ArrayList;
import java.util.List;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/** The binding's frames give the C interface's bytes, whatever the layout of the images. */
class FramesTest {
    private static GuideFilterSession session;

    @BeforeAll
    static void open() throws GuideFilterException {
        session = new GuideFilterSession();
    }

    @AfterAll
    static void close() {
        session.close();
    }

    /** Every input and output format (the guide's varies along), tight and padded, with the
     * images starting at odd positions of their buffers. */
    static List<Arguments> layouts() {
        final List<Arguments> rows = new ArrayList<>();
        for (int input = 0; input < 3; ++input)
            for (int output = 0; output < 3; ++output) {
                final int guide = (input + output) % 3;
                rows.add(Arguments.of(input, guide, output, 0, 0));
                rows.add(Arguments.of(input, guide, output, 13, 7));
            }
        return rows;
    }

    @ParameterizedTest(name = "formats {0} {1} -> {2}, pad {3}, offset {4}")
    @MethodSource("layouts")
    void aSessionFrameIsTheCInterfacesFrame(int input, int guide, int output, int pad, int offset)
            throws GuideFilterException {
        final TestImages.Frame frame = new TestImages.Frame(37, 23, input, 11, 7, guide, output, 17);
        final Image result = frame.output(pad, offset + 3);
        session.process(frame.input(pad, offset), frame.guide(pad + 5, offset), result, null);
        frame.assertNearTheCResult(result, null);
    }

    @Test
    void aOneShotFrameWithOptionsIsTheCInterfacesFrame() throws GuideFilterException {
        final TestImages.Frame frame = new TestImages.Frame(64, 48, GuideFilter.RGBA8, 16, 12,
                GuideFilter.RGB8, GuideFilter.RGB8, 5);
        final Options options = TestImages.eps(30f);
        final Image result = frame.output(9, 2);
        GuideFilter.upsample(frame.input(4, 1), frame.guide(0, 0), result, options);
        frame.assertIsTheCResult(result, options);
        // The same frame through the session.
        final Image again = frame.output(0, 0);
        session.process(frame.input(0, 0), frame.guide(0, 0), again, options);
        TestImages.assertNearOneShot(TestImages.pixelsOf(result), TestImages.pixelsOf(again), "");
        final Image defaults = frame.output(0, 0);
        session.process(frame.input(0, 0), frame.guide(0, 0), defaults, null);
        frame.assertNearTheCResult(defaults, null);
    }

    @Test
    void theVersionIsTheLibrarys() {
        org.junit.jupiter.api.Assertions.assertEquals("1.0.0.1", GuideFilter.version());
    }
}
