package com.tarvo.runtime;

import java.io.FileDescriptor;
import java.io.FileInputStream;
import java.io.IOException;
import java.io.InputStream;

/**
 * The service's stop: the service process writes the line "0" into the pipe that is this
 * process's standard input and then closes it. Either the line or the end of the input
 * (the service process is gone) ends the application in order: stop listeners, then
 * System.exit(0) with its shutdown hooks. Any other line is ignored.
 */
final class StopWatcher implements Runnable {
    static final String STOP_LINE = "0";
    // Only whether a line is exactly "0" matters; the rest of a long line is not kept.
    private static final int KEPT = 8;

    private final InputStream in;

    private StopWatcher(InputStream in) {
        this.in = in;
    }

    /** Starts the watcher as a daemon thread, so that it never keeps the JVM alive. */
    static void start() {
        Thread thread = new Thread(new StopWatcher(new FileInputStream(FileDescriptor.in)), "tarvo-stop-watcher");
        thread.setDaemon(true);
        thread.start();
    }

    @Override
    public void run() {
        try {
            waitForStop(in);
        } catch (IOException e) {
            // A broken pipe means the same as its end: the service process is gone.
        }
        TarvoService.runStopListeners();
        System.out.flush();
        System.err.flush();
        System.exit(0);
    }

    /** Returns at the line "0" (a CR before the LF is allowed) or at the end of the input. */
    static void waitForStop(InputStream in) throws IOException {
        StringBuilder line = new StringBuilder();
        boolean cut = false;
        for (int b = in.read(); b >= 0; b = in.read()) {
            if (b == '\n') {
                int length = line.length();
                if (length > 0 && line.charAt(length - 1) == '\r') line.setLength(length - 1);
                if (!cut && line.toString().equals(STOP_LINE)) return;
                line.setLength(0);
                cut = false;
            } else if (line.length() < KEPT) {
                line.append((char) b);
            } else {
                cut = true;
            }
        }
    }
}
