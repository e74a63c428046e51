package velmora;

import org.junit.jupiter.api.Disabled;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/** The colour model's options reach the library: the binding's bytes are the C interface's. */
class ColourModelTest {
    @Disabled("enable once GuideFilterGpuOptions has model and radius (velmora_jni.cpp optionsOf, c_api.cpp frameOf)")
    @ParameterizedTest(name = "radius {0}")
    @ValueSource(ints = {0, 2})
    void colourFramesAreTheCInterfacesFrames(int radius) throws GuideFilterException {
        final TestImages.Frame frame = new TestImages.Frame(45, 33, GuideFilter.RGBA8, 12, 9,
                GuideFilter.BGRA8, GuideFilter.RGB8, 21);
        final Options options = TestImages.eps(2f);
        options.model = GuideFilter.MODEL_COLOR;
        options.radius = radius;
        final Image oneShot = frame.output(6, 3);
        GuideFilter.upsample(frame.input(5, 2), frame.guide(0, 0), oneShot, options);
        frame.assertIsTheCResult(oneShot, options);
        try (GuideFilterSession session = new GuideFilterSession()) {
            final Image output = frame.output(0, 0);
            session.process(frame.input(0, 0), frame.guide(3, 1), output, options);
            frame.assertIsTheCResult(output, options);
        }
    }
}
