package velmora;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;

import java.util.Arrays;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.ValueSource;

/** The colour model's options reach the library: the binding's bytes are the C interface's. */
class ColourModelTest {
    private static final TestImages.Frame FRAME = new TestImages.Frame(45, 33, GuideFilter.RGBA8, 12, 9,
            GuideFilter.BGRA8, GuideFilter.RGB8, 21);

    private static Options colour(int radius) {
        final Options options = TestImages.eps(2f);
        options.model = GuideFilter.MODEL_COLOR;
        options.radius = radius;
        return options;
    }

    @ParameterizedTest(name = "radius {0}")
    @ValueSource(ints = {0, 2})
    void colourFramesAreTheCInterfacesFrames(int radius) throws GuideFilterException {
        final Options options = colour(radius);
        // Else a binding that dropped the model would pass.
        final Options perChannel = TestImages.eps(2f);
        perChannel.model = GuideFilter.MODEL_PER_CHANNEL;
        assertFalse(Arrays.equals(FRAME.cResult(options), FRAME.cResult(perChannel)));
        final Image oneShot = FRAME.output(6, 3);
        GuideFilter.upsample(FRAME.input(5, 2), FRAME.guide(0, 0), oneShot, options);
        FRAME.assertIsTheCResult(oneShot, options);
        try (GuideFilterSession session = new GuideFilterSession()) {
            final Image output = FRAME.output(0, 0);
            session.process(FRAME.input(0, 0), FRAME.guide(3, 1), output, options);
            FRAME.assertIsTheCResult(output, options);
        }
    }

    @ParameterizedTest(name = "{0}")
    @CsvSource({"per-channel, 0", "per_channel, 0", "color, 1", "colour, 1", "bilateral-grid, 2",
            "bilateral_grid, 2"})
    void eitherSpellingOfAModelIsParsed(String name, int model) {
        assertEquals(model, GuideFilter.parseModel(name));
    }

    @ParameterizedTest(name = "\"{0}\"")
    @ValueSource(strings = {"", "mono", "Color", "per channel"})
    void anotherNameIsRefusedNamingTheSpellings(String name) {
        final IllegalArgumentException refused =
                assertThrows(IllegalArgumentException.class, () -> GuideFilter.parseModel(name));
        assertEquals("model is \"per-channel\" (\"per_channel\"), \"color\" (\"colour\") or "
                + "\"bilateral-grid\" (\"bilateral_grid\"), not \"" + name + "\"", refused.getMessage());
    }

    @Test
    void noOptionsFitTheDefaultModel() throws GuideFilterException {
        final Options named = TestImages.eps(0f);
        named.model = GuideFilter.DEFAULT_MODEL;
        final Image oneShot = FRAME.output(0, 0);
        GuideFilter.upsample(FRAME.input(0, 0), FRAME.guide(0, 0), oneShot, null);
        FRAME.assertIsTheCResult(oneShot, named);
        try (GuideFilterSession session = new GuideFilterSession()) {
            final Image output = FRAME.output(0, 0);
            session.process(FRAME.input(0, 0), FRAME.guide(0, 0), output, null);
            FRAME.assertNearTheCResult(output, named);
        }
    }

    @ParameterizedTest(name = "model {0}, radius {1}")
    @CsvSource({"3, 0", "1, 33", "0, -1"})
    void theLibraryRefusesAnotherModelOrRadius(int model, int radius) {
        final Options options = colour(radius);
        options.model = model;
        final Image output = FRAME.output(0, 0);
        final GuideFilterException refused = assertThrows(GuideFilterException.class,
                () -> GuideFilter.upsample(FRAME.input(0, 0), FRAME.guide(0, 0), output, options));
        assertEquals(-16, refused.status());
        assertFalse(refused.getMessage().isEmpty());
        TestImages.assertAllSentinels(output.data);
    }

    /** The bilateral grid and its fields reach the library: its bytes, and other bytes with another cell. */
    @Test
    void bilateralGridFramesAreTheCInterfacesFrames() throws GuideFilterException {
        final Options grid = new Options();
        grid.model = GuideFilter.MODEL_BILATERAL_GRID;
        final Image oneShot = FRAME.output(2, 1);
        GuideFilter.upsample(FRAME.input(5, 2), FRAME.guide(0, 0), oneShot, grid);
        FRAME.assertIsTheCResult(oneShot, grid);
        grid.gridCell = 4;
        grid.gridBins = 4;
        grid.smoothness = 0.5f;
        final Image other = FRAME.output(0, 0);
        GuideFilter.upsample(FRAME.input(0, 0), FRAME.guide(0, 0), other, grid);
        assertFalse(Arrays.equals(TestImages.pixelsOf(other), FRAME.cResult(grid)));
        grid.gridCell = 3;
        final GuideFilterException refused = assertThrows(GuideFilterException.class,
                () -> GuideFilter.upsample(FRAME.input(0, 0), FRAME.guide(0, 0), FRAME.output(0, 0), grid));
        assertEquals(-16, refused.status());
    }
}
