package velmora;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;

import org.junit.jupiter.api.Test;

/**
 * Many calls through every native path, frames and failures alike. ctest runs the tests with
 * -Xcheck:jni and fails on any warning of its checks (references, pending exceptions).
 */
class JniReferencesTest {
    private static final int CALLS = 10_000;

    @Test
    void tenThousandCallsLeaveNoReferenceBehind() throws GuideFilterException {
        final TestImages.Frame frame = new TestImages.Frame(8, 8, GuideFilter.RGBA8, 4, 4,
                GuideFilter.RGB8, GuideFilter.BGRA8, 1);
        final Image input = frame.input(0, 0), guide = frame.guide(0, 0), output = frame.output(0, 0);
        final Image tooSmall = new Image(TestImages.sentinels(7 * 8 * 4), 7, 8, 28, GuideFilter.RGBA8);
        final Options options = TestImages.eps(4f);
        Options last = null;
        try (GuideFilterSession session = new GuideFilterSession()) {
            for (int i = 0; i < CALLS; ++i) {
                if (i % 2 == 0) {
                    last = i % 4 == 0 ? options : null;
                    session.process(input, guide, output, last);
                } else {
                    final GuideFilterException refused = assertThrows(GuideFilterException.class,
                            () -> session.process(input, guide, tooSmall, options));
                    assertEquals(-16, refused.status());
                }
            }
        }
        frame.assertNearTheCResult(output, last);
        assertEquals(GuideFilter.version(), GuideFilter.version());
    }
}
