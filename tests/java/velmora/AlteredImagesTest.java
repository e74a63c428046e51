package velmora;

import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.lang.reflect.Field;
import java.nio.ByteBuffer;
import java.util.ArrayList;
import java.util.List;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * Images whose fields were changed by reflection after their checks: the native side checks each
 * buffer again and refuses the frame before the GPU reads or writes a byte outside it, whether the
 * frame comes through the public calls or straight to the native entry points.
 */
class AlteredImagesTest {
    private static final TestImages.Frame FRAME =
            new TestImages.Frame(20, 10, GuideFilter.RGB8, 5, 5, GuideFilter.RGB8, GuideFilter.RGBA8, 4);

    /** `image` with its `field` set to `value`, as reflection can do to a final field. */
    static Image altered(Image image, String field, Object value) throws ReflectiveOperationException {
        final Field f = Image.class.getDeclaredField(field);
        f.setAccessible(true);
        f.set(image, value);
        return image;
    }

    static List<Arguments> changes() {
        final Object[][] rows = {
            // role, field, value, what the refusal names
            {"input", "width", 4000, "shorter"},
            {"input", "height", 4000, "need"},
            {"input", "rowStride", 100000, "need"},
            {"input", "data", ByteBuffer.allocateDirect(10), "need"},
            {"input", "data", null, "null"},
            {"input", "data", ByteBuffer.allocate(600), "direct"},
            {"guide", "rowStride", 1, "shorter"},
            {"guide", "width", -5, "at least 1"},
            {"output", "pixelFormat", 9, "pixelFormat"},
            {"output", "rowStride", Integer.MAX_VALUE, "need"},  // 9 rows of it overflow 32 bits
            {"output", "data", TestImages.sentinels(20 * 10 * 4).asReadOnlyBuffer(), "read-only"},
        };
        final List<Arguments> cases = new ArrayList<>();
        for (Object[] row : rows)
            for (boolean inSession : new boolean[] {false, true})
                cases.add(Arguments.of(row[0], row[1], row[2], row[3], inSession));
        return cases;
    }

    @ParameterizedTest(name = "{0}.{1} = {2}, session {4}")
    @MethodSource("changes")
    void anAlteredImageIsRefusedByTheNativeSide(String role, String field, Object value, String named,
            boolean inSession) throws Exception {
        final Image[] images = {FRAME.input(0, 0), FRAME.guide(0, 0), FRAME.output(0, 0)};
        final int at = List.of("input", "guide", "output").indexOf(role);
        final ByteBuffer output = images[2].data;
        altered(images[at], field, value);
        try (GuideFilterSession session = inSession ? new GuideFilterSession() : null) {
            final IllegalArgumentException refused = assertThrows(IllegalArgumentException.class, () -> {
                if (inSession) session.process(images[0], images[1], images[2], null);
                else GuideFilter.upsample(images[0], images[1], images[2], null);
            });
            assertTrue(refused.getMessage().contains(named), refused.getMessage());
            // Past the Java side's checks: the native side's own.
            final IllegalArgumentException natively = assertThrows(IllegalArgumentException.class, () -> {
                if (inSession)
                    session.run(handle -> Native.sessionProcess(handle, images[0], images[1], images[2], null));
                else Native.upsample(images[0], images[1], images[2], null);
            });
            final String message = natively.getMessage();
            assertTrue(message.startsWith(role + ": ") && message.contains(named), message);
        }
        TestImages.assertAllSentinels(output);
        if (value instanceof ByteBuffer && role.equals("output"))
            TestImages.assertAllSentinels((ByteBuffer) value);
    }
}
