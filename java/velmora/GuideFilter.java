package velmora;

/** The guided filter, one frame at a time; for a stream of frames use {@link GuideFilterSession}. */
public final class GuideFilter {
    /** Pixel formats, 8 bits a channel in the order of the name; alpha never enters the filter. */
    public static final int RGB8 = 0, RGBA8 = 1, BGRA8 = 2;
    /**
     * YUV 4:2:0 in three planes (Android's {@code YUV_420_888}: I420, YV12, NV12, NV21), made by
     * {@link Image#yuv420}; the filter works on its RGB, and a YUV output is the RGB result
     * converted with the output's own colour space and range.
     */
    public static final int YUV420 = 3;
    /** How a YUV frame's codes map to RGB: its matrix and its range. */
    public static final int COLOR_SPACE_BT601 = 0, COLOR_SPACE_BT709 = 1, COLOR_SPACE_BT2020 = 2;
    public static final int RANGE_LIMITED = 0, RANGE_FULL = 1;
    /**
     * One channel: a map (mask, matte, depth) as guide and output (the output has the guide's
     * channels), or a grey photo as input. R16 is unsigned 16-bit in the machine's byte order,
     * R16F a half float; floats are not clamped, R8 and R16 outputs are clamped and rounded.
     */
    public static final int R8 = 4, R16 = 5, R16F = 6, R32F = 7;
    /**
     * Filter models: each channel from its own, every channel from all three, or a bilateral grid
     * of colour transforms over position and luminance.
     */
    public static final int MODEL_PER_CHANNEL = 0, MODEL_COLOR = 1, MODEL_BILATERAL_GRID = 2;
    /**
     * The model of a frame whose options name none (a null {@code options}, a new {@link
     * Options}): the one the command-line tool and the Python module fit too.
     */
    public static final int DEFAULT_MODEL = MODEL_COLOR;

    /** The options of a call given none; never handed out, so never changed. */
    private static final Options DEFAULTS = new Options();

    private GuideFilter() {}

    /**
     * The model a name stands for, as the command-line tool and the Python module spell it:
     * "per-channel" or "per_channel", "color" or "colour", "bilateral-grid" or "bilateral_grid".
     *
     * @throws IllegalArgumentException for any other name
     */
    public static int parseModel(String name) {
        if (name != null) {
            switch (name) {
                case "per-channel":
                case "per_channel":
                    return MODEL_PER_CHANNEL;
                case "color":
                case "colour":
                    return MODEL_COLOR;
                case "bilateral-grid":
                case "bilateral_grid":
                    return MODEL_BILATERAL_GRID;
                default:
                    break;
            }
        }
        throw new IllegalArgumentException(
                "model is \"per-channel\" (\"per_channel\"), \"color\" (\"colour\") or \"bilateral-grid\" "
                        + "(\"bilateral_grid\"), not "
                        + (name == null ? "null" : "\"" + name + "\""));
    }

    static Options orDefaults(Options options) {
        return options != null ? options : DEFAULTS;
    }

    /** The library's version text. */
    public static String version() {
        return Native.version();
    }

    /**
     * Filters {@code input} with the smaller {@code guide} into {@code output} (the input's size)
     * on the GPU, in a context made for this call. Formats may differ between the three images;
     * a four-channel output gets the input's alpha, or 255. {@code options} may be null.
     *
     * @throws IllegalArgumentException for a null image or a read-only output, before any work
     * @throws GuideFilterException when the library refuses the frame or fails; the output then
     *     keeps its contents
     */
    public static void upsample(Image input, Image guide, Image output, Options options)
            throws GuideFilterException {
        checkFrame(input, guide, output);
        check(Native.upsample(input, guide, output, orDefaults(options)));
    }

    static void checkFrame(Image input, Image guide, Image output) {
        if (input == null) throw new IllegalArgumentException("input is null");
        if (guide == null) throw new IllegalArgumentException("guide is null");
        if (output == null) throw new IllegalArgumentException("output is null");
        if (output.data.isReadOnly() || (output.u != null && output.u.isReadOnly())
                || (output.v != null && output.v.isReadOnly()))
            throw new IllegalArgumentException("output's buffer is read-only");
    }

    /** Throws the failure of a native call made just now on this thread. */
    static void check(int status) throws GuideFilterException {
        if (status != 0) throw new GuideFilterException(status, Native.lastError());
    }
}
