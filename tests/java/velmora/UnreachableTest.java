package velmora;

import static org.junit.jupiter.api.Assertions.assertEquals;

import java.lang.ref.Reference;
import java.util.List;
import java.util.concurrent.atomic.AtomicInteger;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.MethodSource;

/** Both ways of running a session's action once it is unreachable: the JDK's Cleaner, and the
 * phantom references of runtimes without one. */
class UnreachableTest {
    static List<Unreachable> ways() {
        return List.of(new Unreachable.WithCleaner(), new Unreachable.WithPhantoms());
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("ways")
    void anActionRunsOnceItsObjectIsUnreachableAndOnlyOnce(Unreachable way) throws InterruptedException {
        final AtomicInteger dropped = new AtomicInteger(), cleaned = new AtomicInteger();
        way.register(new Object(), dropped::incrementAndGet);
        final Object kept = new Object();
        final Unreachable.Registration early = way.register(kept, cleaned::incrementAndGet);
        early.clean();
        early.clean();
        Garbage.collectUntil("the dropped object's action did not run", () -> dropped.get() == 1);
        assertEquals(1, cleaned.get(), "cleaned by hand: once");
        Reference.reachabilityFence(kept);
    }
}
