package velmora;

/** How a frame is filtered; the fields are read at each call. */
public final class Options {
    /** Regularisation in 8-bit steps squared; 0: the library's default on this GPU. */
    public float eps;
    /**
     * {@link GuideFilter#MODEL_PER_CHANNEL} or {@link GuideFilter#MODEL_COLOR}; {@link
     * GuideFilter#DEFAULT_MODEL} unless set ({@link GuideFilter#parseModel} reads a name).
     */
    public int model = GuideFilter.DEFAULT_MODEL;
    /** 0: the model's default window; 1 to 32: a (2 radius + 1) square box at the guide's size. */
    public int radius;
}
