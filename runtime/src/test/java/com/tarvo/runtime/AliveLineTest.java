package com.tarvo.runtime;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTimeoutPreemptively;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.OutputStream;
import java.time.Duration;
import java.util.concurrent.BlockingQueue;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.Test;

/** TarvoService.alive(): the watchdog's line, written apart from the calls that ask for it. */
class AliveLineTest {
    static final String TOKEN = "0123456789abcdef0123456789abcdef";

    /** Each flush hands over what was written since the last as one line. */
    static final class Lines extends OutputStream {
        final BlockingQueue<String> lines = new LinkedBlockingQueue<>();
        private final StringBuilder pending = new StringBuilder();

        @Override
        public synchronized void write(int b) {
            pending.append((char) b);
        }

        @Override
        public synchronized void flush() {
            lines.add(pending.toString());
            pending.setLength(0);
        }
    }

    @Test
    void callsWithinTheSpacingBecomeOneLineEachWithTheToken() throws Exception {
        Lines out = new Lines();
        AliveLine line = new AliveLine(out, TOKEN, 300).start();
        for (int i = 0; i < 1000; i++) line.call();
        assertEquals("tarvo-alive " + TOKEN + "\r\n", out.lines.poll(10, TimeUnit.SECONDS));
        long first = System.nanoTime();
        for (int i = 0; i < 1000; i++) line.call();
        assertEquals("tarvo-alive " + TOKEN + "\r\n", out.lines.poll(10, TimeUnit.SECONDS));
        // The second line waited for the spacing; without calls after it, none follows.
        assertTrue(System.nanoTime() - first >= TimeUnit.MILLISECONDS.toNanos(150));
        assertNull(out.lines.poll(400, TimeUnit.MILLISECONDS));
    }

    // A service that does not read its child's output leaves the pipe full: the writer
    // waits, the application's calls do not.
    @Test
    void aWriterThatCannotWriteNeverHoldsUpTheCalls() throws Exception {
        CountDownLatch writing = new CountDownLatch(1);
        CountDownLatch never = new CountDownLatch(1);
        OutputStream stuck = new OutputStream() {
            @Override
            public void write(int b) throws java.io.IOException {
                writing.countDown();
                try {
                    never.await();
                } catch (InterruptedException e) {
                    throw new java.io.InterruptedIOException();
                }
            }
        };
        AliveLine line = new AliveLine(stuck, TOKEN, 0).start();
        line.call();
        assertTrue(writing.await(10, TimeUnit.SECONDS));
        assertTimeoutPreemptively(Duration.ofSeconds(10), () -> {
            for (int i = 0; i < 100_000; i++) line.call();
        });
    }

    @Test
    void theSpacingComesFromTheServiceOrIsASecond() {
        assertEquals(7500, AliveLine.spacing("7500"));
        assertEquals(1000, AliveLine.spacing(null));
        assertEquals(1000, AliveLine.spacing("soon"));
        assertEquals(0, AliveLine.spacing("-5"));
        assertEquals(3_600_000, AliveLine.spacing("99999999999"));
    }

    @Test
    void outsideAServiceWithAWatchdogAliveDoesNothing() {
        assumeTrue(System.getenv(AliveLine.TOKEN_VARIABLE) == null, "run inside a service with a watchdog");
        assertFalse(TarvoService.alive());
        assertNull(AliveLine.get());
    }
}
