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

    /**
     * @throws IllegalArgumentException for a null or non-direct buffer, an unknown format, a size
     *     below 1, a stride shorter than a row, or a buffer too small for the rows
     */
    public Image(ByteBuffer data, int width, int height, int rowStride, int pixelFormat) {
        if (data == null) throw new IllegalArgumentException("data is null");
        if (!data.isDirect())
            throw new IllegalArgumentException(
                    "data must be a direct ByteBuffer (ByteBuffer.allocateDirect): the GPU "
                            + "reads and writes it in place");
        final int bytesPerPixel = bytesPerPixel(pixelFormat);
        if (width < 1 || height < 1)
            throw new IllegalArgumentException(
                    "width and height must be at least 1, not " + width + " x " + height);
        final long rowBytes = (long) width * bytesPerPixel;
        if (rowStride < rowBytes)
            throw new IllegalArgumentException(
                    "rowStride " + rowStride + " is shorter than a row of " + rowBytes + " bytes");
        final long needed = (long) (height - 1) * rowStride + rowBytes;
        if (data.remaining() < needed)
            throw new IllegalArgumentException(
                    "data holds " + data.remaining() + " bytes from its position; " + width
                            + " x " + height + " pixels with rowStride " + rowStride
                            + " need " + needed);
        // A view from the position: the caller may move its buffer's position later.
        this.data = data.slice();
        this.width = width;
        this.height = height;
        this.rowStride = rowStride;
        this.pixelFormat = pixelFormat;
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
