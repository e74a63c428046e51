package velmora;

import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.function.BooleanSupplier;

/** Waiting for the collector and what runs after it. */
final class Garbage {
    private Garbage() {}

    /** Collects garbage until `done` holds, for at most 30 seconds; fails with `what` if not. */
    static void collectUntil(String what, BooleanSupplier done) throws InterruptedException {
        for (int i = 0; i < 300 && !done.getAsBoolean(); ++i) {
            System.gc();
            Thread.sleep(100);
        }
        assertTrue(done.getAsBoolean(), what);
    }
}
