package velmora;

/** How a frame is filtered; the fields are read at each call. */
public final class Options {
    /** Regularisation in 8-bit steps squared; 0: the library's default on this GPU. */
    public float eps;
    /**
     * {@link GuideFilter#MODEL_PER_CHANNEL}, {@link GuideFilter#MODEL_COLOR} or {@link
     * GuideFilter#MODEL_BILATERAL_GRID} (which reads neither eps nor radius); {@link
     * GuideFilter#DEFAULT_MODEL} unless set ({@link GuideFilter#parseModel} reads a name).
     */
    public int model = GuideFilter.DEFAULT_MODEL;
    /** 0: the model's default window; 1 to 32: a (2 radius + 1) square box at the guide's size. */
    public int radius;
    /** Bilateral grid: the cell side in guide pixels, 4 to 64; 0: 16. */
    public int gridCell;
    /** Bilateral grid: the luminance bins, 4 to 32; 0: 8. */
    public int gridBins;
    /** Bilateral grid: the weight of the smoothness along x and y, above 0; 0: 1. */
    public float smoothness;
}
