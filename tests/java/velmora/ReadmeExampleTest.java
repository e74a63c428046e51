package velmora;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.awt.image.BufferedImage;
import java.io.File;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import javax.imageio.ImageIO;
import javax.tools.ToolProvider;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/** The README's Java example, compiled against velmora.jar outside the tree, filters a photo. */
class ReadmeExampleTest {
    private static String example() throws IOException {
        final String readme = Files.readString(Path.of(System.getProperty("velmora.readme")));
        final Matcher code = Pattern.compile("<!-- example: java -->\n```java\n(.*?)^```",
                Pattern.DOTALL | Pattern.MULTILINE).matcher(readme);
        assertTrue(code.find(), "no Java example in the README");
        return code.group(1);
    }

    /** Mean of one channel (16: red, 0: blue) of an RGB picture. */
    private static double mean(BufferedImage picture, int shift) {
        long sum = 0;
        for (int y = 0; y < picture.getHeight(); ++y)
            for (int x = 0; x < picture.getWidth(); ++x) sum += picture.getRGB(x, y) >> shift & 255;
        return (double) sum / (picture.getWidth() * picture.getHeight());
    }

    @Test
    void theExampleFiltersAPhoto(@TempDir Path folder) throws Exception {
        final int width = 320, height = 240;
        final byte[] pixels = TestImages.photoLike(width, height, GuideFilter.RGB8, 8);
        final BufferedImage photo = new BufferedImage(width, height, BufferedImage.TYPE_INT_RGB);
        for (int i = 0; i < width * height; ++i)
            photo.setRGB(i % width, i / width,
                    (pixels[3 * i] & 255) << 16 | (pixels[3 * i + 1] & 255) << 8 | (pixels[3 * i + 2] & 255));
        ImageIO.write(photo, "jpg", folder.resolve("photo.jpg").toFile());
        final Path source = folder.resolve("FilterPhoto.java");
        Files.writeString(source, example());

        final String jar = System.getProperty("velmora.jar");
        assertEquals(0, ToolProvider.getSystemJavaCompiler().run(null, null, null,
                "-cp", jar, "-d", folder.toString(), source.toString()), "javac");
        final Path java = Path.of(System.getProperty("java.home"), "bin", "java");
        final Process run = new ProcessBuilder(List.of(java.toString(), "-cp", jar + File.pathSeparator + ".",
                        "-Djava.library.path=" + System.getProperty("java.library.path"), "FilterPhoto"))
                .directory(folder.toFile()).inheritIO().start();
        assertEquals(0, run.waitFor(), "FilterPhoto");

        final BufferedImage written = ImageIO.read(folder.resolve("photo_warm.jpg").toFile());
        final BufferedImage read = ImageIO.read(folder.resolve("photo.jpg").toFile());
        assertEquals(width, written.getWidth());
        assertEquals(height, written.getHeight());
        // A warm grade: more red than the photo, less blue.
        assertTrue(mean(written, 16) > mean(read, 16) + 2, "red");
        assertTrue(mean(written, 0) < mean(read, 0) - 2, "blue");
    }
}
