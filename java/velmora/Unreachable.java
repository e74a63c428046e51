package velmora;

import java.lang.ref.PhantomReference;
import java.lang.ref.ReferenceQueue;
import java.util.Collections;
import java.util.HashSet;
import java.util.Set;

/**
 * Runs an action once its object has become unreachable: through {@code java.lang.ref.Cleaner}
 * where the runtime has it, else through the same mechanism built here (a phantom reference queue
 * drained by a daemon thread of its own), for ART before API 33, which lacks that class.
 */
abstract class Unreachable {
    /** A registered action: runs it now instead, at most once in all. */
    interface Registration {
        void clean();
    }

    static final Unreachable RUNTIME = hasCleaner() ? new WithCleaner() : new WithPhantoms();

    abstract Registration register(Object owner, Runnable action);

    @Override
    public String toString() {
        return getClass().getSimpleName();
    }

    private static boolean hasCleaner() {
        try {
            Class.forName("java.lang.ref.Cleaner");
            return true;
        } catch (ClassNotFoundException e) {
            return false;
        }
    }

    /** Loaded only where java.lang.ref.Cleaner exists. */
    static final class WithCleaner extends Unreachable {
        private final java.lang.ref.Cleaner cleaner = java.lang.ref.Cleaner.create();

        @Override
        Registration register(Object owner, Runnable action) {
            return cleaner.register(owner, action)::clean;
        }
    }

    static final class WithPhantoms extends Unreachable {
        private final ReferenceQueue<Object> queue = new ReferenceQueue<>();
        // The references themselves must stay reachable until their objects are gone.
        private final Set<Entry> registered = Collections.synchronizedSet(new HashSet<>());

        private final class Entry extends PhantomReference<Object> implements Registration {
            private Runnable action;

            Entry(Object owner, Runnable action) {
                super(owner, queue);
                this.action = action;
            }

            @Override
            public void clean() {
                final Runnable once;
                synchronized (this) {
                    once = action;
                    action = null;
                }
                if (once == null) return;
                registered.remove(this);
                once.run();
            }
        }

        WithPhantoms() {
            final Thread drain = new Thread(this::drain, "velmora-cleaner");
            drain.setDaemon(true);
            drain.start();
        }

        @Override
        Registration register(Object owner, Runnable action) {
            final Entry entry = new Entry(owner, action);
            registered.add(entry);
            return entry;
        }

        private void drain() {
            while (true) {
                try {
                    ((Entry) queue.remove()).clean();
                } catch (InterruptedException e) {
                    // A daemon: it ends with the process.
                } catch (RuntimeException e) {
                    // An action's failure must not end the thread that runs the others.
                }
            }
        }
    }
}
