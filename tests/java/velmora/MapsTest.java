package velmora;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;

import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/** Maps through the binding: an R8, R16, R16F or R32F guide and output give the C interface's bytes. */
class MapsTest {
    private static final int W = 47, H = 35, GW = 16, GH = 12;

    /** A soft disc of `format`'s values (floats in metres up to 9), tightly packed. */
    private static ByteBuffer mask(int format) {
        final ByteBuffer buffer = ByteBuffer.allocateDirect(GW * GH * Image.bytesPerPixel(format))
                .order(ByteOrder.nativeOrder());
        for (int y = 0; y < GH; ++y)
            for (int x = 0; x < GW; ++x) {
                final double v = Math.max(0, Math.min(1, (6 - Math.hypot(x - 7, y - 5)) / 3));
                if (format == GuideFilter.R8) buffer.put((byte) Math.round(v * 255));
                else if (format == GuideFilter.R16) buffer.putShort((short) Math.round(v * 65535));
                else if (format == GuideFilter.R16F) buffer.putShort(halfOf((float) (9 * v)));
                else buffer.putFloat((float) (9 * v));
            }
        return buffer.flip();
    }

    /** The half float of a value 0..9 that a half holds to its steps (no subnormals, no rounding up). */
    private static short halfOf(float value) {
        if (value == 0) return 0;
        final int bits = Float.floatToIntBits(value);
        final int exponent = ((bits >> 23) & 0xff) - 127 + 15;
        return (short) ((exponent << 10) | ((bits >> 13) & 0x3ff));
    }

    private static byte[] bytesOf(ByteBuffer buffer) {
        final byte[] bytes = new byte[buffer.capacity()];
        buffer.duplicate().clear().get(bytes);
        return bytes;
    }

    @ParameterizedTest(name = "format {0}")
    @ValueSource(ints = {GuideFilter.R8, GuideFilter.R16, GuideFilter.R16F, GuideFilter.R32F})
    void mapsAreTheCInterfacesMaps(int format) throws GuideFilterException {
        final ByteBuffer photo = TestImages.direct(TestImages.photoLike(W, H, GuideFilter.RGBA8, 5));
        final ByteBuffer guide = mask(format);
        final int bytes = Image.bytesPerPixel(format);
        final ByteBuffer expected = TestImages.sentinels(W * H * bytes);
        assertEquals(0, CApi.upsample(photo, W, H, GuideFilter.RGBA8, guide, GW, GH, format, expected,
                format, 1f, GuideFilter.MODEL_COLOR, 0));
        final Options options = TestImages.eps(1f);
        options.model = GuideFilter.MODEL_COLOR;
        final Image output = new Image(TestImages.sentinels(W * H * bytes), W, H, W * bytes, format);
        GuideFilter.upsample(new Image(photo, W, H, W * 4, GuideFilter.RGBA8),
                new Image(guide, GW, GH, GW * bytes, format), output, options);
        assertArrayEquals(bytesOf(expected), bytesOf(output.data));
    }

    @ParameterizedTest(name = "format {0}")
    @ValueSource(ints = {9, -1})
    void otherFormatsAreRefusedNamingEvery(int format) {
        final IllegalArgumentException refused = assertThrows(IllegalArgumentException.class,
                () -> new Image(ByteBuffer.allocateDirect(64), 4, 4, 16, format));
        assertEquals("pixelFormat " + format + " is none of RGB8, RGBA8, BGRA8, R8, R16, R16F, R32F",
                refused.getMessage());
    }
}
