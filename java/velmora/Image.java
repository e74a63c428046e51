package velmora;

import java.nio.ByteBuffer;

/**
 * An image in memory, laid out as the C interface takes it: rows {@code rowStride} bytes apart,
 * first row first, 8 bits a channel in the order of the pixel format.
 *
 * <p>The pixels start at the buffer's position when the image is made and must lie below its
 * limit: {@code (height - 1) * rowStride + width * bytesPerPixel} bytes, so that a last row
 * without padding (as camera planes have it) is taken. The buffer must be direct: the GPU reads
 * and writes it in place, and a heap buffer's bytes may move while it does.
 */
public final class Image {
    final ByteBuffer data;
    final int width;
    final int height;
    final int rowStride;
    final int pixelFormat;
    // YUV420 only (null and 0 otherwise): `data` is the Y plane, rows rowStride apart.
    final ByteBuffer u;
    final ByteBuffer v;
    final int uvRowStride;
    final int uvPixelStride;
    final int colorSpace;
    final int range;

    /**
     * @throws IllegalArgumentException for a null or non-direct buffer, an unknown format, a size
     *     below 1, a stride shorter than a row, or a buffer too small for the rows
     */
    public Image(ByteBuffer data, int width, int height, int rowStride, int pixelFormat) {
        checkDirect("data", data);
        final int bytesPerPixel = bytesPerPixel(pixelFormat);
        if (width < 1 || height < 1)
            throw new IllegalArgumentException(
                    "width and height must be at least 1, not " + width + " x " + height);
        checkHolds("data", data, width, height, "rowStride", rowStride, bytesPerPixel, bytesPerPixel);
        // A view from the position: the caller may move its buffer's position later.
        this.data = data.slice();
        this.width = width;
        this.height = height;
        this.rowStride = rowStride;
        this.pixelFormat = pixelFormat;
        this.u = null;
        this.v = null;
        this.uvRowStride = 0;
        this.uvPixelStride = 0;
        this.colorSpace = 0;
        this.range = 0;
    }

    private Image(ByteBuffer y, int yRowStride, ByteBuffer u, ByteBuffer v, int uvRowStride,
            int uvPixelStride, int width, int height, int colorSpace, int range) {
        this.data = y.slice();
        this.u = u.slice();
        this.v = v.slice();
        this.width = width;
        this.height = height;
        this.rowStride = yRowStride;
        this.pixelFormat = GuideFilter.YUV420;
        this.uvRowStride = uvRowStride;
        this.uvPixelStride = uvPixelStride;
        this.colorSpace = colorSpace;
        this.range = range;
    }

    /**
     * A YUV 4:2:0 frame ({@link GuideFilter#YUV420}) over three planes, as Android's {@code
     * YUV_420_888} hands them: Y one byte a pixel, rows {@code yRowStride} apart; U and V at half
     * the width and height (rounded up), rows {@code uvRowStride} apart and pixels {@code
     * uvPixelStride} apart, 1 for planar chroma (I420, YV12) or 2 for interleaved (NV12: v is u's
     * buffer one byte on, NV21 the other way round, e.g. two slices of one buffer). Each plane
     * starts at its buffer's position; a last row without padding is taken. {@code colorSpace}
     * is one of the {@code COLOR_SPACE_*} and {@code range} one of the {@code RANGE_*} of {@link
     * GuideFilter}. Taken as input, guide or output wherever an image is; the library refuses
     * (with {@link GuideFilterException}, status -16) chroma strides other than 1 or 2, chroma
     * planes that overlap in the wrong way for their pixel stride, and an unknown colour space or
     * range.
     *
     * @throws IllegalArgumentException for a null or non-direct buffer, a size below 1, a pixel
     *     stride below 1, a row stride shorter than a row, or a plane too small for its rows
     */
    public static Image yuv420(ByteBuffer y, int yRowStride, ByteBuffer u, ByteBuffer v,
            int uvRowStride, int uvPixelStride, int width, int height, int colorSpace, int range) {
        checkDirect("y", y);
        checkDirect("u", u);
        checkDirect("v", v);
        if (width < 1 || height < 1)
            throw new IllegalArgumentException(
                    "width and height must be at least 1, not " + width + " x " + height);
        if (uvPixelStride < 1)
            throw new IllegalArgumentException(
                    "uvPixelStride must be 1 (planar) or 2 (interleaved), not " + uvPixelStride);
        checkHolds("y", y, width, height, "yRowStride", yRowStride, 1, 1);
        final int chromaWidth = (width + 1) / 2, chromaHeight = (height + 1) / 2;
        checkHolds("u", u, chromaWidth, chromaHeight, "uvRowStride", uvRowStride, uvPixelStride, 1);
        checkHolds("v", v, chromaWidth, chromaHeight, "uvRowStride", uvRowStride, uvPixelStride, 1);
        return new Image(y, yRowStride, u, v, uvRowStride, uvPixelStride, width, height,
                colorSpace, range);
    }

    private static void checkDirect(String name, ByteBuffer plane) {
        if (plane == null) throw new IllegalArgumentException(name + " is null");
        if (!plane.isDirect())
            throw new IllegalArgumentException(name
                    + " must be a direct ByteBuffer (ByteBuffer.allocateDirect): the GPU reads"
                    + " and writes it in place");
    }

    /** Throws unless `plane` holds `height` rows `rowStride` apart of `width` pixels
     * `pixelStride` bytes apart, each `pixelBytes` bytes long. */
    private static void checkHolds(String name, ByteBuffer plane, int width, int height,
            String strideName, int rowStride, int pixelStride, int pixelBytes) {
        final long rowBytes = (long) (width - 1) * pixelStride + pixelBytes;
        if (rowStride < rowBytes)
            throw new IllegalArgumentException(strideName + " " + rowStride
                    + " is shorter than a row of " + rowBytes + " bytes");
        final long needed = (long) (height - 1) * rowStride + rowBytes;
        if (plane.remaining() < needed)
            throw new IllegalArgumentException(
                    name + " holds " + plane.remaining() + " bytes from its position; " + width
                            + " x " + height + " pixels with " + strideName + " " + rowStride
                            + " need " + needed);
    }

    static int bytesPerPixel(int pixelFormat) {
        switch (pixelFormat) {
            case GuideFilter.R8:
                return 1;
            case GuideFilter.R16:
            case GuideFilter.R16F:
                return 2;
            case GuideFilter.RGB8:
                return 3;
            case GuideFilter.RGBA8:
            case GuideFilter.BGRA8:
            case GuideFilter.R32F:
                return 4;
            default:
                throw new IllegalArgumentException("pixelFormat " + pixelFormat
                        + " is none of RGB8, RGBA8, BGRA8, R8, R16, R16F, R32F");
        }
    }
}
