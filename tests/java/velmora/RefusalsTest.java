package velmora;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.ByteBuffer;
import java.util.List;
import java.util.concurrent.atomic.AtomicReference;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/** What the binding refuses before any native work, and what the library refuses. */
class RefusalsTest {
    private static final TestImages.Frame FRAME =
            new TestImages.Frame(20, 10, GuideFilter.RGB8, 5, 5, GuideFilter.RGB8, GuideFilter.RGBA8, 3);

    interface Call {
        void run() throws Exception;
    }

    static List<Arguments> images() {
        final ByteBuffer direct = ByteBuffer.allocateDirect(20 * 10 * 3);
        return List.of(
                Arguments.of("a heap buffer", "direct",
                        (Call) () -> new Image(ByteBuffer.allocate(600), 20, 10, 60, GuideFilter.RGB8)),
                Arguments.of("no buffer", "null",
                        (Call) () -> new Image(null, 20, 10, 60, GuideFilter.RGB8)),
                Arguments.of("too small for its rows", "need 600",
                        (Call) () -> new Image(direct.limit(599), 20, 10, 60, GuideFilter.RGB8)),
                Arguments.of("too small from its position", "need 600",
                        (Call) () -> new Image(direct.clear().position(1), 20, 10, 60, GuideFilter.RGB8)),
                Arguments.of("a stride shorter than a row", "shorter",
                        (Call) () -> new Image(direct.clear(), 20, 10, 59, GuideFilter.RGB8)),
                Arguments.of("an unknown format", "pixelFormat",
                        (Call) () -> new Image(direct.clear(), 20, 10, 60, 3)),
                Arguments.of("no pixels", "at least 1",
                        (Call) () -> new Image(direct.clear(), 0, 10, 60, GuideFilter.RGB8)));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("images")
    void anImageIsRefusedWhenMade(String what, String named, Call call) {
        final IllegalArgumentException refused = assertThrows(IllegalArgumentException.class, call::run);
        assertTrue(refused.getMessage().contains(named), refused.getMessage());
    }

    @Test
    void aLastRowWithoutPaddingIsEnough() {
        // Camera planes end with the last row's pixels.
        new Image(ByteBuffer.allocateDirect(9 * 64 + 60), 20, 10, 64, GuideFilter.RGB8);
    }

    /** Null images and a read-only output, for the one-shot call and a session alike. */
    static List<Arguments> frames() throws GuideFilterException {
        final Image readOnly = new Image(TestImages.sentinels(20 * 10 * 4).asReadOnlyBuffer(), 20, 10, 80,
                GuideFilter.RGBA8);
        final Image output = FRAME.output(0, 0);
        final Image[][] rows = {
            {null, FRAME.guide(0, 0), output}, {FRAME.input(0, 0), null, output},
            {FRAME.input(0, 0), FRAME.guide(0, 0), null}, {FRAME.input(0, 0), FRAME.guide(0, 0), readOnly}};
        final String[] named = {"input", "guide", "output", "read-only"};
        final List<Arguments> cases = new java.util.ArrayList<>();
        for (int i = 0; i < rows.length; ++i) {
            cases.add(Arguments.of(named[i], false, rows[i]));
            cases.add(Arguments.of(named[i], true, rows[i]));
        }
        return cases;
    }

    @ParameterizedTest(name = "{0}, session {1}")
    @MethodSource("frames")
    void aFrameIsRefusedBeforeAnyWork(String named, boolean inSession, Image[] images) throws Exception {
        try (GuideFilterSession session = inSession ? new GuideFilterSession() : null) {
            final IllegalArgumentException refused = assertThrows(IllegalArgumentException.class, () -> {
                if (inSession) session.process(images[0], images[1], images[2], null);
                else GuideFilter.upsample(images[0], images[1], images[2], null);
            });
            assertTrue(refused.getMessage().contains(named), refused.getMessage());
        }
        // Had the frame reached the GPU, the read-only buffer's memory would hold a result.
        if (images[2] != null) TestImages.assertAllSentinels(images[2].data);
    }

    /** The library's own refusals carry its status and its text. */
    static List<Arguments> libraryRefusals() {
        return List.of(
                Arguments.of("an output of another size", "output",
                        new Image(TestImages.sentinels(19 * 10 * 4), 19, 10, 76, GuideFilter.RGBA8), null),
                Arguments.of("a negative eps", "eps", FRAME.output(0, 0), TestImages.eps(-1f)));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("libraryRefusals")
    void theLibrarysRefusalIsAGuideFilterException(String what, String named, Image output, Options options)
            throws GuideFilterException {
        final GuideFilterException oneShot = assertThrows(GuideFilterException.class,
                () -> GuideFilter.upsample(FRAME.input(0, 0), FRAME.guide(0, 0), output, options));
        try (GuideFilterSession session = new GuideFilterSession()) {
            final GuideFilterException inSession = assertThrows(GuideFilterException.class,
                    () -> session.process(FRAME.input(0, 0), FRAME.guide(0, 0), output, options));
            for (GuideFilterException refused : List.of(oneShot, inSession)) {
                assertEquals(-16, refused.status());
                assertTrue(refused.getMessage().contains(named), refused.getMessage());
            }
        }
        TestImages.assertAllSentinels(output.data);
    }

    @Test
    void aClosedSessionRefusesFramesAndClosesAgainQuietly() throws GuideFilterException {
        final GuideFilterSession session = new GuideFilterSession();
        session.close();
        session.close();
        assertThrows(IllegalStateException.class,
                () -> session.process(FRAME.input(0, 0), FRAME.guide(0, 0), FRAME.output(0, 0), null));
    }

    @Test
    void anotherThreadGetsTheThreadRuleAndTheSessionStaysUsable() throws Exception {
        try (GuideFilterSession session = new GuideFilterSession()) {
            final Image output = FRAME.output(0, 0);
            final AtomicReference<Throwable> frame = new AtomicReference<>();
            final AtomicReference<Throwable> close = new AtomicReference<>();
            final Thread other = new Thread(() -> {
                frame.set(assertThrows(GuideFilterException.class,
                        () -> session.process(FRAME.input(0, 0), FRAME.guide(0, 0), output, null)));
                close.set(assertThrows(IllegalStateException.class, session::close));
            });
            other.start();
            other.join();
            assertNotNull(frame.get(), "the other thread's frame was not refused");
            assertEquals(-14, ((GuideFilterException) frame.get()).status());
            assertTrue(frame.get().getMessage().contains("thread"), frame.get().getMessage());
            assertNotNull(close.get(), "the other thread's close was not refused");
            assertEquals(-14, ((GuideFilterException) close.get().getCause()).status());
            TestImages.assertAllSentinels(output.data);
            session.process(FRAME.input(0, 0), FRAME.guide(0, 0), output, null);
            FRAME.assertNearTheCResult(output, null);
        }
    }

    @Test
    void androidFramesNeedAndroid() throws GuideFilterException {
        final Object bitmap = new Object();
        try (GuideFilterSession session = new GuideFilterSession()) {
            assertThrows(UnsupportedOperationException.class,
                    () -> AndroidFrames.upsampleBitmaps(session, bitmap, bitmap, bitmap, null));
            assertThrows(UnsupportedOperationException.class,
                    () -> AndroidFrames.upsampleHardwareBuffers(session, bitmap, bitmap, bitmap, null));
            assertThrows(UnsupportedOperationException.class,
                    () -> AndroidFrames.upsampleYuvHardwareBuffer(session, bitmap, bitmap, bitmap, null));
        }
    }
}
