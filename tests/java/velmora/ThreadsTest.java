package velmora;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;

import java.lang.ref.WeakReference;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.Callable;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.CyclicBarrier;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import java.util.function.IntSupplier;
import org.junit.jupiter.api.Test;

/** Sessions on threads of their own, side by side, and the sessions nobody closed. */
class ThreadsTest {
    private static final int THREADS = 4;

    @Test
    void sessionsOnSeveralThreadsGiveTheirFramesBytesSideBySide() throws Exception {
        final CyclicBarrier together = new CyclicBarrier(THREADS);
        final ExecutorService pool = Executors.newFixedThreadPool(THREADS);
        try {
            final List<Future<Void>> runs = new ArrayList<>();
            for (int t = 0; t < THREADS; ++t) {
                final int seed = 100 + t;
                runs.add(pool.submit((Callable<Void>) () -> {
                    // Sizes differ by thread, so that no thread's kept programs fit another's.
                    final TestImages.Frame frame = new TestImages.Frame(40 + 8 * seed % 5, 30, GuideFilter.RGBA8,
                            10, 9, GuideFilter.RGB8, GuideFilter.RGBA8, seed);
                    final byte[] expected = frame.cResult(null);
                    try (GuideFilterSession session = new GuideFilterSession()) {
                        together.await();
                        for (int i = 0; i < 5; ++i) {
                            final Image output = frame.output(4, 1);
                            session.process(frame.input(0, 0), frame.guide(0, 0), output, null);
                            TestImages.assertNearOneShot(expected, TestImages.pixelsOf(output), "frame " + i);
                            // A one-shot frame beside the sessions.
                            if (i == 2) {
                                final Image once = frame.output(0, 0);
                                GuideFilter.upsample(frame.input(0, 0), frame.guide(0, 0), once, null);
                                assertArrayEquals(expected, TestImages.pixelsOf(once));
                            }
                        }
                    }
                    return null;
                }));
            }
            for (Future<Void> run : runs) run.get(120, TimeUnit.SECONDS);
        } finally {
            pool.shutdownNow();
        }
    }

    /** Opens a session on this thread and drops it; the reference sees it go. */
    private static WeakReference<GuideFilterSession> dropASession() throws GuideFilterException {
        return new WeakReference<>(new GuideFilterSession());
    }

    @Test
    void aSessionDroppedAfterItsThreadEndedIsFreedByTheCleaner() throws Exception {
        final IntSupplier open = Native::openSessions;
        final int before = open.getAsInt();
        final List<GuideFilterSession> kept = new ArrayList<>();
        final Thread owner = new Thread(() -> {
            try {
                kept.add(new GuideFilterSession());
            } catch (GuideFilterException e) {
                throw new AssertionError(e);
            }
        });
        owner.start();
        owner.join();
        // Open still: nothing frees a session its thread left open.
        assertEquals(before + 1, open.getAsInt());
        kept.clear();
        Garbage.collectUntil("the orphan was not freed", () -> open.getAsInt() == before);
    }

    /** What the owner thread does once the cleaner left it the session it dropped. */
    interface Afterwards {
        void run() throws Exception;
    }

    /**
     * Drops a session on a thread of its own, waits until the cleaner has left it to that thread
     * (nothing freed), lets the thread go on with `afterwards` and end, and checks that the
     * session was freed.
     */
    private static void dropWhileTheOwnerRuns(Afterwards afterwards) throws Exception {
        final int before = Native.openSessions();
        final CountDownLatch dropped = new CountDownLatch(1);
        final CountDownLatch cleaned = new CountDownLatch(1);
        final List<Throwable> failures = new ArrayList<>();
        final Thread owner = new Thread(() -> {
            try {
                dropASession();
                dropped.countDown();
                cleaned.await();
                afterwards.run();
            } catch (Throwable t) {
                failures.add(t);
            }
        });
        owner.start();
        dropped.await();
        Garbage.collectUntil("the cleaner did not leave the session to its thread",
                () -> Native.sessionsLeftToOwners() == 1);
        assertEquals(before + 1, Native.openSessions(), "the cleaner freed it off its thread");
        cleaned.countDown();
        owner.join();
        assertEquals(List.of(), failures);
        // join() returns before the thread's native exit hooks have run.
        Garbage.collectUntil("the session was not freed", () -> Native.openSessions() == before);
        assertEquals(0, Native.sessionsLeftToOwners());
    }

    @Test
    void aSessionDroppedWhileItsThreadRunsIsFreedAtThatThreadsNextCall() throws Exception {
        final TestImages.Frame frame = new TestImages.Frame(30, 20, GuideFilter.RGB8, 8, 6,
                GuideFilter.RGB8, GuideFilter.RGB8, 9);
        final byte[] expected = frame.cResult(null);
        final int before = Native.openSessions();
        dropWhileTheOwnerRuns(() -> {
            try (GuideFilterSession next = new GuideFilterSession()) {
                // This call freed the dropped session; the thread filters on as before.
                assertEquals(0, Native.sessionsLeftToOwners());
                assertEquals(before, Native.openSessions() - 1);
                final Image output = frame.output(0, 0);
                next.process(frame.input(0, 0), frame.guide(0, 0), output, null);
                TestImages.assertNearOneShot(expected, TestImages.pixelsOf(output), "");
            }
        });
    }

    @Test
    void aSessionLeftToItsThreadIsFreedAsThatThreadEnds() throws Exception {
        dropWhileTheOwnerRuns(() -> {});
    }
}
