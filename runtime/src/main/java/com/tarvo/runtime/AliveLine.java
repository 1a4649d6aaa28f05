package com.tarvo.runtime;

import java.io.FileDescriptor;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.locks.LockSupport;

/**
 * The watchdog's line: "tarvo-alive" and the token the service gave this process, on the
 * process's own standard output. A call only marks that the application is alive; a daemon
 * thread writes the line, at most once per spacing the service asks for, so the
 * application never waits for the pipe however slowly the service reads it.
 */
final class AliveLine implements Runnable {
    static final String TOKEN_VARIABLE = "TARVO_ALIVE_TOKEN";
    static final String EVERY_VARIABLE = "TARVO_ALIVE_EVERY_MS";
    static final String LINE_PREFIX = "tarvo-alive ";
    private static final long DEFAULT_SPACING_MS = 1000;

    private final OutputStream out;
    private final byte[] line;
    private final long spacingNanos;
    private final AtomicBoolean called = new AtomicBoolean();
    private volatile Thread writer;

    AliveLine(OutputStream out, String token, long spacingMs) {
        this.out = out;
        this.line = (LINE_PREFIX + token + "\r\n").getBytes(StandardCharsets.US_ASCII);
        this.spacingNanos = spacingMs * 1_000_000L;
    }

    private static final class Holder {
        static final AliveLine LINE = fromEnvironment();
    }

    /** The line of this process, or null when no service watches it. */
    static AliveLine get() {
        return Holder.LINE;
    }

    private static AliveLine fromEnvironment() {
        String token = System.getenv(TOKEN_VARIABLE);
        if (token == null) return null;
        if (!TarvoService.isServiceToken(token)) {
            System.err.println("tarvo-runtime: " + TOKEN_VARIABLE + " holds no token of the service: the watchdog is not told");
            return null;
        }
        // Not closed: that would close the process's standard output.
        return new AliveLine(new FileOutputStream(FileDescriptor.out), token, spacing(System.getenv(EVERY_VARIABLE))).start();
    }

    static long spacing(String every) {
        try {
            long ms = every == null ? DEFAULT_SPACING_MS : Long.parseLong(every);
            return Math.max(0, Math.min(ms, 3_600_000));
        } catch (NumberFormatException e) {
            return DEFAULT_SPACING_MS;
        }
    }

    AliveLine start() {
        Thread thread = new Thread(this, "tarvo-alive");
        thread.setDaemon(true);
        writer = thread;
        thread.start();
        return this;
    }

    /** Marks the application alive: a read, at most a swap and a wake-up. */
    void call() {
        if (!called.get() && !called.getAndSet(true)) LockSupport.unpark(writer);
    }

    @Override
    public void run() {
        long last = System.nanoTime() - spacingNanos;
        for (;;) {
            if (!called.get()) {
                LockSupport.park(this);
                continue;
            }
            long wait = last + spacingNanos - System.nanoTime();
            if (wait > 0) {
                LockSupport.parkNanos(this, wait);
                continue;
            }
            called.set(false);
            try {
                out.write(line);
                out.flush();
            } catch (IOException e) {
                return;  // the service process is gone: nobody is left to tell
            }
            last = System.nanoTime();
        }
    }
}
